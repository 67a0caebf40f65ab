/* Message catalogues in their built-in form: the texts of the library's own
 * catalogue (kolib.msg.h) and of the shared-object layer's are compiled in,
 * until catalogues are read from binary message files. */
#include "kolib/msg.h"

#include <stdlib.h>
#include <string.h>

#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/strings.h"
#include "msg_int.h"
#include "kolib/error.h"
#include "platform/platform.h"

/* ------------------------------------------------------------------------ */
/* Built-in message tables, sorted by number                                */
/* ------------------------------------------------------------------------ */

typedef koMsgDef MsgEntry;

/* The definition lines of kolib/messages/kolib.msg.h. */
static const MsgEntry kolibMessages[] = {
    {1001, "[E]No name given for the message file to open (*.%s)."},
    {1002, "[E]Can't form a message file name from `%s' and `%s'."},
    {1003, "[E]Can't find message file `%s' along the search list."},
    {1004, "[E]Can't open message file `%s'."},
    {1005, "[E]Message file `%s' has a bad header, index offset or entry count."},
    {1006, "[E]The index of message file `%s' is shorter than its entry count."},
    {1007, "[E]Message file `%s' failed its identity or version check."},
    {1008, "[F]Error while opening or reading a binary message file."},
    {1020, "[E]The message catalogue is not open."},
    {1021, "[E]Can't find message #%d in message file `%s'."},
    {1022, "[E]Can't seek to message #%d in message file `%s'."},
    {1023, "[E]Message #%d in message file `%s' is shorter than its index entry."},
    {1101, "[E]Message text does not begin with a severity prefix such as `[E]'."},
    {1102, "[E]Malformed message text."},
    {1103, "[E]Malformed message text."},
    {1104, "[E]Severity prefix of the message text has no closing `]'."},
    {1105, "[E]Malformed message text."},
    {1106, "[E]Severity prefix of the message text is empty."},
    {1107, "[E]Message text is empty after its severity prefix."},
    {1108, "[E]Malformed message text."},
    {1109, "[E]Malformed message text."},
    {1110, "[E]Malformed message text."},
    {1120, "[W]Problem with the error log file."},
    {1200, "[E]Invalid mode for converting a number to text."},
    {1300, "[E]Unsupported format version %d of binary file `%s'."},
    {1301, "[E]The layout byte of the binary file is not marked valid."},
    {1302, "[E]Binary file `%s' has an unsupported pointer or double size."},
    {1306, "[E]Can't open binary file `%s' with mode `%s'."},
    {1310, "[E]Invalid binary file handle."},
    {1311, "[E]Missing file name or mode for a binary file."},
    {1320, "[E]A value in binary file `%s' does not fit: %d bytes in the file, %d in memory."},
    {1400, "[E]Characters left after the number in `%s'."},
    {1401, "[E]`%s' is out of range (%d to %d)."},
    {1402, "[E]`%s' is not a floating-point number."},
    {1403, "[E]`%s' is out of range (%g to %g)."},
    {1404, "[E]`%s' is none of: %s."},
    {1405, "[E]`%s' is ambiguous."},
    {1407, "[E]`%s' sets a flag outside the known names."},
    {1408, "[E]Invalid %s: `%s'."},
    {1414, "[E]Can't read file `%s'."},
    {1415, "[E]`%s' is not a valid file name."},
    {1416, "[E]Can't write file `%s'."},
    {1417, "[E]Can't read or write file `%s'."},
    {1418, "[E]`%s' is not a directory."},
    {1419, "[E]Can't create files in directory `%s'."},
    {1420, "[E]`%s' is out of range (%s to %s)."},
    {1600, "[E]Bad format `%s'."},
};

/* The shared-object layer's catalogue. */
static const MsgEntry kzlibMessages[] = {
    {1002, "[E]Shared object `%s' has already been unloaded."},
    {1003, "[E]Can't form a library file name from `%s'."},
    {1004, "[E]Can't unload shared object `%s' %s."},
    {1005, "[E]Can't load shared object `%s' %s."},
};

struct MsgTable {
    const char *name;
    const MsgEntry *entries;
    size_t count;
};

/* The built-in catalogues: the two of the library, then those registered. */
enum { MAX_TABLES = 16 };
static MsgTable builtinTables[MAX_TABLES] = {
    {"kolib", kolibMessages, sizeof kolibMessages / sizeof kolibMessages[0]},
    {"kzlib", kzlibMessages, sizeof kzlibMessages / sizeof kzlibMessages[0]},
};
static int tableCount = 2;

static MsgTable *findTable(const char *name) {
    for (int i = 0; i < tableCount; i++)
        if (strcmp(builtinTables[i].name, name) == 0) return &builtinTables[i];
    return NULL;
}

int koMsgAddBuiltin(const char *name, const koMsgDef *defs, int count) {
    if (name == NULL || (defs == NULL && count != 0) || count < 0) return -1;
    for (int i = 1; i < count; i++)
        if (defs[i - 1].number >= defs[i].number) return -1;
    MsgTable *t = findTable(name);
    if (t == NULL) {
        if (tableCount == MAX_TABLES) return -1;
        t = &builtinTables[tableCount++];
        t->name = name;
    }
    t->entries = defs;
    t->count = (size_t)count;
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Open catalogues                                                          */
/* ------------------------------------------------------------------------ */

struct koMsgFile {
    koMsgFile *next;
    koMsgFile *previous;
    const MsgTable *table;
    char *path; /* the file the texts stand for: name.kmb */
    char *name;
    char *identity;
    char *label;
    char *minVersion;
    char *maxVersion;
    int refCount;
};

static koMsgFile *openList = NULL;
static koMsgFile *libCatalogue = NULL;
static int openInitialised = 0;
static int debugMissing = 0; /* KO_MSGFILEDBG */

static int isOpen(const koMsgFile *file) {
    for (const koMsgFile *f = openList; f != NULL; f = f->next)
        if (f == file) return 1;
    return 0;
}

static void freeRecord(koMsgFile *f) {
    koStrFree(f->path);
    koStrFree(f->name);
    koStrFree(f->identity);
    koStrFree(f->label);
    koStrFree(f->minVersion);
    koStrFree(f->maxVersion);
    koFree(f);
}

static void closeAll(void *arg) {
    (void)arg;
    openInitialised = 0; /* a later open registers this handler again */
    while (openList != NULL) {
        openList->refCount = 1;
        koMsgFileClose(openList);
    }
}

/* Library paths live in 256-byte buffers and hold at most 254 characters. */
enum { PATH_SIZE = 256, PATH_MAX_LEN = 254 };

/* The catalogue's file name NAME.kmb in out (PATH_SIZE bytes), formed as the
 * path join forms it: the name without white space at its ends. Returns 0,
 * or 2 when the name would reach 255 characters. */
static int joinFileName(const char *name, char *out) {
    char *trimmed = koStrTrimDup(name);
    size_t n = strlen(trimmed);
    int r = 2;
    if (n + 4 <= PATH_MAX_LEN) {
        memcpy(out, trimmed, n);
        if (n > 0) memcpy(out + n, ".kmb", 5);
        else out[0] = '\0';
        r = 0;
    }
    koStrFree(trimmed);
    return r;
}

/* Throws a failure of the library's own catalogue, which cannot describe
 * itself through its messages: a Fatal error with a built-in text. */
KO_NORETURN static void throwOwnCatalogue(int mask, const char *text) {
    koErrThrow(mask, koErrCreateText("kolib", KO_SEV_FATAL, text));
}

koMsgFile *koMsgFileOpen(const char *name, const char *identity, const char *label,
                         const char *minVersion, const char *maxVersion) {
    if (!openInitialised) {
        openInitialised = 1;
        koExitHandlerAdd(closeAll, NULL);
        koOnExitSetOrder(closeAll, 85);
        debugMissing = koGetEnv("KO_MSGFILEDBG") != NULL;
    }
    if (name == NULL || *name == '\0')
        koErrRaiseMsg(KO_ERR_USAGE, koErrRoutineContext("koMsgFileOpen"), koMsgLib(),
                      KOMSG_MSG_NONAME, "kmb");

    for (koMsgFile *f = openList; f != NULL; f = f->next) {
        if (strcmp(f->name, name) == 0) {
            f->refCount++;
            return f;
        }
    }

    /* The file name is formed in a buffer of this frame: a message argument
     * must not live in the formatter's buffer, which building the message
     * (and opening the library catalogue for it) overwrites. */
    char fileName[PATH_SIZE];
    const MsgTable *table = findTable(name);
    int failure = joinFileName(name, fileName) != 0 ? KOMSG_MSG_BADNAME
                  : table == NULL                   ? KOMSG_MSG_NOTFOUND
                                                    : 0;
    if (failure != 0) {
        if (strcmp(name, "kolib") == 0)
            throwOwnCatalogue(KO_ERR_RUNTIME,
                              koSprintf("KOLIB Error %d: Can't open message file %s.%s!\n",
                                        failure, "kolib", "kmb"));
        if (failure == KOMSG_MSG_BADNAME)
            koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koMsgFileOpen"), koMsgLib(),
                          KOMSG_MSG_BADNAME, name, "kmb");
        koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koMsgFileOpen"), koMsgLib(),
                      KOMSG_MSG_NOTFOUND, fileName);
    }

    koMsgFile *f = static_cast<koMsgFile *>(koMalloc((int)sizeof(koMsgFile), "koMsgFileOpen"));
    f->table = table;
    f->path = koStrDup(fileName);
    f->name = koStrDup(name);
    f->identity = koStrDup(identity);
    f->label = koStrDup(label);
    f->minVersion = koStrDup(minVersion);
    f->maxVersion = koStrDup(maxVersion);
    f->refCount = 1;
    f->previous = NULL;
    f->next = openList;
    if (openList != NULL) openList->previous = f;
    openList = f;
    return f;
}

void koMsgFileClose(koMsgFile *file) {
    if (file == NULL || !isOpen(file)) return;
    if (--file->refCount > 0) return;
    if (file->previous != NULL) file->previous->next = file->next;
    else openList = file->next;
    if (file->next != NULL) file->next->previous = file->previous;
    if (file == libCatalogue) libCatalogue = NULL;
    freeRecord(file);
}

koMsgFile *koMsgLib(void) {
    if (libCatalogue == NULL) libCatalogue = koMsgFileOpen("kolib", "kolib", "5.0", "5.0.0", NULL);
    return libCatalogue;
}

/* Throws 1020 for a handle that is not open, in the name of ROUTINE. */
static void checkOpen(const koMsgFile *file, const char *routine) {
    if (isOpen(file)) return;
    if (file != NULL && file == libCatalogue)
        throwOwnCatalogue(KO_ERR_USAGE,
                          koSprintf("KOLIB Error %d: Can't access message file %s%s%s!\n",
                                    KOMSG_MSG_NOTOPEN, "kolib", ".", "kmb"));
    koErrRaiseMsg(KO_ERR_USAGE, koErrRoutineContext(routine), koMsgLib(), KOMSG_MSG_NOTOPEN);
}

const char *koMsgGetFilename(koMsgFile *file) {
    checkOpen(file, "koMsgGetFilename");
    return file->name;
}

/* ------------------------------------------------------------------------ */
/* Lookup and formatting                                                    */
/* ------------------------------------------------------------------------ */

static const char *findText(const MsgTable *table, int number) {
    size_t lo = 0, hi = table->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int n = table->entries[mid].number;
        if (n == number) return table->entries[mid].text;
        if (n < number) lo = mid + 1;
        else hi = mid;
    }
    return NULL;
}

int koMsgText(koMsgFile *file, int number, koMsgCallback callback, void *userData) {
    checkOpen(file, "koMsgText");
    const char *text = findText(file->table, number);
    if (text == NULL) {
        if (debugMissing)
            return callback(userData,
                            koSprintf("KOLIB Error %d: Can't find message #%d in message file %s%s%s!\n",
                                      KOMSG_MSG_NOMESSAGE, number, file->path, "", ""));
        if (file == libCatalogue)
            throwOwnCatalogue(KO_ERR_RUNTIME,
                              koSprintf("KOLIB Error %d: Can't find message #%d in message file "
                                        "%s%s%s!\n",
                                        KOMSG_MSG_NOMESSAGE, number, "kolib", ".", "kmb"));
        koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koMsgText"), koMsgLib(),
                      KOMSG_MSG_NOMESSAGE, number, file->path);
    }
    return callback(userData, text);
}

static int copyText(void *userData, const char *text) {
    *static_cast<char **>(userData) = koStrDup(text);
    return 0;
}

int koMsgGenerateVa(koMsgFile *file, int number, koMsgCallback callback, void *userData,
                    va_list args) {
    checkOpen(file, "koMsgGenerateVa");
    char *copy = NULL;
    (void)koMsgText(file, number, copyText, &copy);
    char *volatile held = copy;
    volatile int result = 0;
    KO_TRY {
        result = callback(userData, koSprintfVa(held, args));
    } KO_CLEANUP {
        koStrFree(held);
    } KO_END_CLEANUP;
    koStrFree(held);
    return result;
}

/* The message buffer of koMsgString: grows in steps of 256 bytes. */
static char *msgBuffer = NULL;
static int msgBufferSize = 0;

static void freeMsgBuffer(void *arg) {
    (void)arg;
    koFree(msgBuffer);
    msgBuffer = NULL;
    msgBufferSize = 0;
}

static void growMsgBuffer(int size) {
    if (msgBuffer != NULL) koExitHandlerRemove(freeMsgBuffer, msgBuffer);
    msgBuffer = static_cast<char *>(koRealloc(msgBuffer, size, "koStaticBuffer"));
    msgBufferSize = size;
    koExitHandlerAdd(freeMsgBuffer, msgBuffer);
}

/* Copies what fits of the text into the message buffer; 1 when it was cut. */
static int copyToBuffer(void *userData, const char *text) {
    (void)userData;
    size_t len = strlen(text);
    size_t room = (size_t)msgBufferSize - 1;
    size_t n = len < room ? len : room;
    memcpy(msgBuffer, text, n);
    msgBuffer[n] = '\0';
    return len >= (size_t)msgBufferSize ? 1 : 0;
}

const char *koMsgString(koMsgFile *file, int number, va_list args) {
    if (msgBuffer == NULL) growMsgBuffer(256);
    volatile int result = 1;
    while (result == 1) {
        va_list again;
        va_copy(again, args);
        KO_TRY {
            result = koMsgGenerateVa(file, number, copyToBuffer, NULL, again);
        } KO_CLEANUP {
            va_end(again);
        } KO_END_CLEANUP;
        va_end(again);
        if (result != 1 || msgBufferSize > 0x7fffffff - 256) break;
        growMsgBuffer(msgBufferSize + 256); /* cut: format again from the start */
    }
    if (result != 0)
        koSnprintf(msgBuffer, msgBufferSize, "*** internal message file error; message #%d",
                   number);
    return msgBuffer;
}
