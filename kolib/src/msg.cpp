/* Message catalogues: binary message files opened by library name and checked
 * for identity and version, an 80-entry cache of recently used texts, and
 * formatting a message with its arguments. */
#include "kolib/msg.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kolib/dufsb.h"
#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/path.h"
#include "kolib/strings.h"

/* ------------------------------------------------------------------------ */
/* Open catalogues                                                          */
/* ------------------------------------------------------------------------ */

enum { HEADER_WORDS = 15, HEADER_MAGIC = 0x10203, PATH_SIZE = KO_PATH_SIZE };

/* The open file behind a catalogue. index: count entries of (number, record
 * offset, record length), sorted by number. */
struct MsgFileInfo {
    koDufsB *file;
    char *path;
    int count;
    int32_t *index;
    int32_t *header;
};

struct koMsgFile {
    koMsgFile *next;
    koMsgFile *previous;
    MsgFileInfo *info;
    char *name;
    char *identity;
    char *label;
    char *minVersion;
    char *maxVersion;
    int refCount;
};

static koMsgFile *openList = NULL;
static koMsgFile *libCatalogue = NULL;
/* The last handle the library catalogue had: a lookup through it after it was
 * closed is still a failure of the library's own catalogue. */
static const koMsgFile *libHandleSeen = NULL;
static int openInitialised = 0;
static int debugMissing = 0; /* KO_MSGFILEDBG */

static int isOpen(const koMsgFile *file) {
    for (const koMsgFile *f = openList; f != NULL; f = f->next)
        if (f == file) return 1;
    return 0;
}

static void purgeCache(const koMsgFile *file);

static void freeInfo(MsgFileInfo *info) {
    if (info == NULL) return;
    if (info->file != NULL) (void)koDufsBFclose(info->file);
    koStrFree(info->path);
    /* A file refused early has no index (or header) yet; the debug
     * allocator takes freeing null for a fault. */
    if (info->index != NULL) koFree(info->index);
    if (info->header != NULL) koFree(info->header);
    koFree(info);
}

static void closeAll(void *arg) {
    (void)arg;
    openInitialised = 0; /* a later open registers this handler again */
    while (openList != NULL) {
        openList->refCount = 1;
        koMsgFileClose(openList);
    }
}

/* Throws a failure of the library's own catalogue, which cannot describe
 * itself through its messages: a Fatal error with a built-in text. */
KO_NORETURN static void throwOwnCatalogue(int mask, const char *text) {
    koErrThrow(mask, koErrCreateText("kolib", KO_SEV_FATAL, text));
}

/* Throws message NUMBER of the library catalogue in the name of ROUTINE. */
KO_NORETURN static void throwMessage(int mask, const char *routine, int number, ...) {
    va_list args;
    va_start(args, number);
    koErr *err = koErrBuildVa(koErrRoutineContext(routine), koMsgLib(), number, args);
    va_end(args);
    koErrThrow(mask, err);
}

/* ------------------------------------------------------------------------ */
/* Reading a file                                                           */
/* ------------------------------------------------------------------------ */

/* Throws the reading failure NUMBER for catalogue NAME: the built-in text
 * for the library's own, else the numbered message with ARG (and "kmb" for
 * 1002). */
KO_NORETURN static void throwReadFailure(const char *name, int number, const char *arg) {
    if (strcmp(name, "kolib") == 0)
        throwOwnCatalogue(
            KO_ERR_RUNTIME,
            koSprintf("KOLIB Error %d: Can't open message file %s.%s!\n", number, "kolib", "kmb"));
    if (number == KOMSG_MSG_BADNAME)
        throwMessage(KO_ERR_RUNTIME, "koMsgFileOpen", number, arg, "kmb");
    throwMessage(KO_ERR_RUNTIME, "koMsgFileOpen", number, arg);
}

/* 1 when every number of the index is greater than the one before: the
 * lookup bisects it. */
static int indexSorted(const int32_t *index, int count) {
    for (int i = 1; i < count; i++)
        if (index[3 * i] <= index[3 * (i - 1)]) return 0;
    return 1;
}

/* Opens and reads header and index of catalogue NAME's file. */
static MsgFileInfo *readFile(const char *name) {
    char fileName[PATH_SIZE];
    char path[PATH_SIZE];
    if (koPathJoin(fileName, NULL, NULL, name, "kmb") != KO_PATH_OK)
        throwReadFailure(name, KOMSG_MSG_BADNAME, name);
    if (koFindFile(fileName, path) != KO_PATH_OK)
        throwReadFailure(name, KOMSG_MSG_NOTFOUND, fileName);
    koDufsB *opened = koDufsBFopen(path, "r");
    if (opened == NULL) throwReadFailure(name, KOMSG_MSG_NOOPEN, path);

    MsgFileInfo *volatile info =
        static_cast<MsgFileInfo *>(koCalloc(1, (int)sizeof(MsgFileInfo), "koMsgFileOpen"));
    info->file = opened;
    volatile int failure = 0;
    KO_TRY {
        info->path = koStrDup(path);
        info->header =
            static_cast<int32_t *>(koMalloc((int)sizeof(int32_t) * HEADER_WORDS, "koMsgFileOpen"));
        int32_t count = -1;
        if (koDufsBRead(info->file, info->header, HEADER_WORDS, KO_DUFSB_INT, 1) != HEADER_WORDS ||
            info->header[0] != HEADER_MAGIC)
            failure = KOMSG_MSG_BADHEADER;
        else if (info->header[4] < 0 || koDufsBFseek(info->file, info->header[4], 0) != 0 ||
                 koDufsBRead(info->file, &count, 1, KO_DUFSB_INT, 1) != 1 || count < 0 ||
                 count > KO_MSG_MAX_COUNT)
            failure = KOMSG_MSG_BADHEADER;
        if (failure == 0) {
            info->count = count;
            info->index = static_cast<int32_t *>(
                koMalloc((int)sizeof(int32_t) * 3 * (count > 0 ? count : 1), "koMsgFileOpen"));
            if (count > 0 &&
                koDufsBRead(info->file, info->index, 3 * count, KO_DUFSB_INT, 1) != 3 * count)
                failure = KOMSG_MSG_SHORTINDEX;
            else if (!indexSorted(info->index, count)) failure = KOMSG_MSG_BADHEADER;
        }
    }
    KO_CLEANUP {
        freeInfo(info);
    }
    KO_END_CLEANUP;
    if (failure != 0) {
        freeInfo(info);
        throwReadFailure(name, failure, path);
    }
    return info;
}

/* ------------------------------------------------------------------------ */
/* Version check                                                            */
/* ------------------------------------------------------------------------ */

/* 1 when the string at data offset AT is WANTED (its stored length counts
 * the terminating zero byte). */
static int stringMatches(koDufsB *file, int32_t at, const char *wanted) {
    short length = 0;
    if (at <= 0 || koDufsBFseek(file, at, 0) != 0 ||
        koDufsBRead(file, &length, 1, KO_DUFSB_SHORT, 1) != 1)
        return 0;
    size_t n = strlen(wanted) + 1;
    if (length <= 0 || (size_t)length != n) return 0;
    char *volatile stored = static_cast<char *>(koMalloc(length, "koMsgFileOpen"));
    volatile int same = 0;
    KO_TRY {
        same = koDufsBRead(file, stored, length, KO_DUFSB_BYTE, 0) == length &&
               memcmp(stored, wanted, n) == 0;
    }
    KO_CLEANUP {
        koFree(stored);
    }
    KO_END_CLEANUP;
    koFree(stored);
    return same;
}

static int versionMatches(const MsgFileInfo *info, const char *minimum, const char *maximum) {
    const int32_t *fileVersion = info->header + 1;
    int lo[3], hi[3];
    koMsgParseVersion(minimum, &lo[0], &lo[1], &lo[2]);
    koMsgParseVersion(maximum, &hi[0], &hi[1], &hi[2]);
    for (int i = 0; i < 3; i++) {
        if (lo[i] < 0) lo[i] = i == 0 ? fileVersion[0] : 0;
        if (hi[i] < 0) hi[i] = fileVersion[i];
        if (fileVersion[i] < lo[i] || fileVersion[i] > hi[i]) return 0;
    }
    return 1;
}

static void checkVersion(koMsgFile *cat, const char *identity, const char *label,
                         const char *minimum, const char *maximum) {
    MsgFileInfo *info = cat->info;
    int ok = (identity == NULL || stringMatches(info->file, info->header[6], identity)) &&
             (label == NULL || stringMatches(info->file, info->header[7], label)) &&
             ((minimum == NULL && maximum == NULL) || versionMatches(info, minimum, maximum));
    if (ok) return;
    if (koGetEnv("KO_MSGNOVERSION") != NULL) {
        koErrSignalContext(koErrTextContext(info->path), "kolib", KO_SEV_WARNING,
                           "Message file failed versioning check.");
        return;
    }
    if (strcmp(cat->name, "kolib") == 0)
        throwOwnCatalogue(
            KO_ERR_RUNTIME,
            koSprintf("Trying to use wrong version of message file %s.%s!\n", "kolib", "kmb"));
    throwMessage(KO_ERR_RUNTIME, "koMsgFileOpen", KOMSG_MSG_BADVERSION, info->path);
}

/* ------------------------------------------------------------------------ */
/* Opening and closing                                                      */
/* ------------------------------------------------------------------------ */

/* The version check of a catalogue just put on the open list: when it
 * throws, the catalogue is closed again. */
static void checkNew(koMsgFile *cat, const char *identity, const char *label, const char *minimum,
                     const char *maximum) {
    koMsgFile *volatile opened = cat;
    KO_TRY {
        checkVersion(opened, identity, label, minimum, maximum);
    }
    KO_CLEANUP {
        koMsgFileClose(opened);
    }
    KO_END_CLEANUP;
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
            checkVersion(f, identity, label, minVersion, maxVersion);
            f->refCount++;
            return f;
        }
    }

    MsgFileInfo *info = readFile(name);
    koMsgFile *f = static_cast<koMsgFile *>(koMalloc((int)sizeof(koMsgFile), "koMsgFileOpen"));
    /* A record at the address the closed library catalogue had is another
     * catalogue (koMsgLib notes the library's own again). */
    if (f == libHandleSeen) libHandleSeen = NULL;
    f->info = info;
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

    checkNew(f, identity, label, minVersion, maxVersion);
    return f;
}

void koMsgFileClose(koMsgFile *file) {
    if (file == NULL || !isOpen(file)) return;
    if (--file->refCount > 0) return;
    if (file->previous != NULL) file->previous->next = file->next;
    else openList = file->next;
    if (file->next != NULL) file->next->previous = file->previous;
    if (file == libCatalogue) libCatalogue = NULL;
    /* Entries of this catalogue go now: a later catalogue may get the same
     * address, and must not be served these texts. */
    purgeCache(file);
    freeInfo(file->info);
    koStrFree(file->name);
    koStrFree(file->identity);
    koStrFree(file->label);
    koStrFree(file->minVersion);
    koStrFree(file->maxVersion);
    koFree(file);
}

koMsgFile *koMsgLib(void) {
    if (libCatalogue == NULL) {
        libCatalogue = koMsgFileOpen("kolib", "kolib", "5.0", "5.0.0", NULL);
        libHandleSeen = libCatalogue;
    }
    return libCatalogue;
}

/* Throws 1020 for a handle that is not open, in the name of ROUTINE. */
static void checkOpen(const koMsgFile *file, const char *routine) {
    if (isOpen(file)) return;
    if (file != NULL && file == libHandleSeen)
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
/* Message cache                                                            */
/* ------------------------------------------------------------------------ */

enum { CACHE_ENTRIES = 80, CACHE_BUCKETS = 128, CACHE_TEXT = 80 };

struct CacheEntry {
    const koMsgFile *catalogue; /* null: matches nothing */
    int number;
    char *text;
    int capacity;
    CacheEntry *hashNext, *hashPrev;
    CacheEntry *older, *newer;
};

static int cacheReady = 0;
static CacheEntry *buckets[CACHE_BUCKETS];
static CacheEntry *newest = NULL, *oldest = NULL;
static CacheEntry *freeEntries = NULL; /* linked through hashNext */

static void freeEntry(CacheEntry *e) {
    koStrFree(e->text);
    koFree(e);
}

/* The exit handler of the cache: frees the free list and the recency list
 * together. The close-all handler, of the same order number, may run before
 * or after it; closing moves a catalogue's entries to the free list, so a
 * free list released on its own before that would miss them. */
static void freeCache(void *arg) {
    (void)arg;
    while (newest != NULL) {
        CacheEntry *e = newest;
        newest = e->older;
        freeEntry(e);
    }
    oldest = NULL;
    memset(buckets, 0, sizeof buckets);
    while (freeEntries != NULL) {
        CacheEntry *e = freeEntries;
        freeEntries = e->hashNext;
        freeEntry(e);
    }
    cacheReady = 0;
}

static void cacheInit(void) {
    if (cacheReady) return;
    for (int i = 0; i < CACHE_ENTRIES; i++) {
        CacheEntry *e =
            static_cast<CacheEntry *>(koMalloc((int)sizeof(CacheEntry), "msgcache-initialize"));
        memset(e, 0, sizeof *e);
        e->text = koStrAlloc(CACHE_TEXT);
        e->capacity = CACHE_TEXT;
        e->hashNext = freeEntries;
        freeEntries = e;
    }
    cacheReady = 1;
    koExitHandlerAdd(freeCache, NULL);
    koOnExitSetOrder(freeCache, 85);
}

static void unlinkEntry(CacheEntry *e) {
    if (e->hashPrev != NULL) e->hashPrev->hashNext = e->hashNext;
    else buckets[e->number & (CACHE_BUCKETS - 1)] = e->hashNext;
    if (e->hashNext != NULL) e->hashNext->hashPrev = e->hashPrev;
    if (e->newer != NULL) e->newer->older = e->older;
    else newest = e->older;
    if (e->older != NULL) e->older->newer = e->newer;
    else oldest = e->newer;
    e->hashNext = e->hashPrev = e->older = e->newer = NULL;
}

static void linkNewest(CacheEntry *e) {
    e->older = newest;
    e->newer = NULL;
    if (newest != NULL) newest->newer = e;
    newest = e;
    if (oldest == NULL) oldest = e;
}

static CacheEntry *cacheFind(const koMsgFile *file, int number) {
    for (CacheEntry *e = buckets[number & (CACHE_BUCKETS - 1)]; e != NULL; e = e->hashNext)
        if (e->catalogue == file && e->number == number) return e;
    return NULL;
}

/* A free entry, or the oldest one taken out of its bucket and the list. */
static CacheEntry *cacheTake(void) {
    CacheEntry *e = freeEntries;
    if (e != NULL) {
        freeEntries = e->hashNext;
        e->hashNext = NULL;
        return e;
    }
    e = oldest;
    unlinkEntry(e);
    return e;
}

static void cacheRelease(CacheEntry *e) {
    unlinkEntry(e);
    e->catalogue = NULL;
    e->hashNext = freeEntries;
    freeEntries = e;
}

static void purgeCache(const koMsgFile *file) {
    for (int b = 0; b < CACHE_BUCKETS; b++) {
        CacheEntry *e = buckets[b];
        while (e != NULL) {
            CacheEntry *next = e->hashNext;
            if (e->catalogue == file) cacheRelease(e);
            e = next;
        }
    }
}

/* ------------------------------------------------------------------------ */
/* Lookup                                                                   */
/* ------------------------------------------------------------------------ */

/* Index entry of NUMBER, or null. */
static const int32_t *findEntry(const MsgFileInfo *info, int number) {
    int lo = 0, hi = info->count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int32_t n = info->index[3 * mid];
        if (n == number) return info->index + 3 * mid;
        if (n < number) lo = mid + 1;
        else hi = mid;
    }
    return NULL;
}

/* Throws lookup failure NUMBER (1021-1023) of message MESSAGE. */
KO_NORETURN static void throwLookupFailure(const koMsgFile *file, int number, int message) {
    if (file == libCatalogue)
        throwOwnCatalogue(KO_ERR_RUNTIME,
                          koSprintf("KOLIB Error %d: Can't find message #%d in message file "
                                    "%s%s%s!\n",
                                    number, message, "kolib", ".", "kmb"));
    throwMessage(KO_ERR_RUNTIME, "koMsgText", number, message, file->info->path);
}

/* Records up to this length are read in one piece into a buffer of exactly
 * their length; a longer one is read in growing pieces, so that a length
 * beyond the end of a damaged file cannot make a block larger than twice what
 * the file holds. */
enum { RECORD_DIRECT = 65536 };

/* Reads LENGTH bytes into e's buffer (grown as needed); 1 when all arrived and
 * the last of them is the terminating zero byte. */
static int readRecord(koDufsB *file, CacheEntry *e, int length) {
    int have = 0;
    while (have < length) {
        int want = length;
        if (length > RECORD_DIRECT) {
            int64_t piece = have > 0 ? (int64_t)have * 2 : (int64_t)RECORD_DIRECT;
            want = piece < length ? (int)piece : length;
        }
        if (e->capacity < want) {
            char *grown = koStrAlloc(want);
            memcpy(grown, e->text, (size_t)have);
            koStrFree(e->text);
            e->text = grown;
            e->capacity = want;
        }
        int need = want - have;
        int got = koDufsBRead(file, e->text + have, need, KO_DUFSB_BYTE, 0);
        have += got;
        if (got < need) return 0;
    }
    return e->text[length - 1] == '\0';
}

/* Takes a cache entry for message NUMBER of FILE and reads its record of
 * LENGTH bytes (the file is positioned at it). A record that does not arrive
 * whole leaves no entry behind and throws 1023. */
static CacheEntry *cacheFill(koMsgFile *file, int number, int length) {
    CacheEntry *e = cacheTake();
    e->catalogue = file;
    e->number = number;
    linkNewest(e);
    CacheEntry **bucket = &buckets[number & (CACHE_BUCKETS - 1)];
    e->hashPrev = NULL;
    e->hashNext = *bucket;
    if (*bucket != NULL) (*bucket)->hashPrev = e;
    *bucket = e;

    CacheEntry *volatile filling = e;
    volatile int complete = 0;
    KO_TRY {
        complete = readRecord(file->info->file, filling, length);
    }
    KO_CLEANUP {
        cacheRelease(filling);
    }
    KO_END_CLEANUP;
    if (!complete) {
        cacheRelease(filling);
        throwLookupFailure(file, KOMSG_MSG_SHORTRECORD, number);
    }
    return filling;
}

/* The diagnostic text of KO_MSGFILEDBG for a missing message. When the text
 * is to be formatted as the message (FORMATTED), a "%" of the path is
 * doubled, so that formatting gives the path back instead of taking it for a
 * directive that would read arguments the caller never passed. */
static const char *missingText(const MsgFileInfo *info, int number, int formatted) {
    char path[2 * PATH_SIZE];
    size_t w = 0;
    for (const char *p = info->path; *p != '\0' && w + 2 < sizeof path; p++) {
        if (*p == '%' && formatted) path[w++] = '%';
        path[w++] = *p;
    }
    path[w] = '\0';
    return koSprintf("KOLIB Error %d: Can't find message #%d in message file %s%s%s!\n",
                     KOMSG_MSG_NOMESSAGE, number, path, "", "");
}

/* koMsgText of a handle known to be open; FORMATTED: the text will be
 * formatted as the message. */
static int lookUp(koMsgFile *file, int number, koMsgCallback callback, void *userData,
                  int formatted) {
    cacheInit();
    CacheEntry *e = cacheFind(file, number);
    if (e != NULL) {
        if (e != newest) {
            if (e->newer != NULL) e->newer->older = e->older;
            if (e->older != NULL) e->older->newer = e->newer;
            else oldest = e->newer;
            linkNewest(e);
        }
        return callback(userData, e->text);
    }

    MsgFileInfo *info = file->info;
    const int32_t *entry = findEntry(info, number);
    if (entry == NULL) {
        if (debugMissing) return callback(userData, missingText(info, number, formatted));
        throwLookupFailure(file, KOMSG_MSG_NOMESSAGE, number);
    }
    const int32_t offset = entry[1], length = entry[2];
    if (offset < 0 || koDufsBFseek(info->file, offset, 0) != 0)
        throwLookupFailure(file, KOMSG_MSG_NOSEEK, number);
    if (length <= 0) throwLookupFailure(file, KOMSG_MSG_SHORTRECORD, number);

    e = cacheFill(file, number, length);
    return callback(userData, e->text);
}

int koMsgText(koMsgFile *file, int number, koMsgCallback callback, void *userData) {
    checkOpen(file, "koMsgText");
    return lookUp(file, number, callback, userData, 0);
}

/* ------------------------------------------------------------------------ */
/* Formatting                                                               */
/* ------------------------------------------------------------------------ */

static int copyText(void *userData, const char *text) {
    *static_cast<char **>(userData) = koStrDup(text);
    return 0;
}

int koMsgGenerateVa(koMsgFile *file, int number, koMsgCallback callback, void *userData,
                    va_list args) {
    checkOpen(file, "koMsgGenerateVa");
    char *copy = NULL;
    (void)lookUp(file, number, copyText, &copy, 1);
    char *volatile held = copy;
    volatile int result = 0;
    KO_TRY {
        result = callback(userData, koSprintfVa(held, args));
    }
    KO_CLEANUP {
        koStrFree(held);
    }
    KO_END_CLEANUP;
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

/* Formats the message text (valid during this call only) with the
 * arguments into the message buffer. Returns 0 when it fitted, else the size
 * the whole text needs. */
static int formatIntoBuffer(void *userData, const char *text) {
    va_list *args = static_cast<va_list *>(userData);
    int needed = 0;
    if (koVsnprintf(msgBuffer, msgBufferSize, &needed, text, *args) == 0) return 0;
    return needed > msgBufferSize ? needed : -1;
}

/* The message formatted with the arguments straight into the message buffer,
 * during the lookup's callback: what formatting a copy through
 * koMsgGenerateVa and a copying callback gives, without the copy and the
 * formatter's own buffer in between. A text that does not fit is formatted
 * again from the start after the buffer grew, in steps of 256 bytes, to hold
 * it. */
const char *koMsgString(koMsgFile *file, int number, va_list args) {
    if (msgBuffer == NULL) growMsgBuffer(256);
    checkOpen(file, "koMsgGenerateVa");
    volatile int result = 1;
    while (result != 0) {
        va_list again;
        va_copy(again, args);
        KO_TRY {
            result = lookUp(file, number, formatIntoBuffer, &again, 1);
        }
        KO_CLEANUP {
            va_end(again);
        }
        KO_END_CLEANUP;
        va_end(again);
        if (result <= msgBufferSize) break;
        int64_t grown = msgBufferSize + ((int64_t)result - msgBufferSize + 255) / 256 * 256;
        if (grown > INT32_MAX) break;
        growMsgBuffer((int)grown); /* cut: format again from the start */
    }
    if (result != 0)
        koSnprintf(msgBuffer, msgBufferSize, "*** internal message file error; message #%d",
                   number);
    return msgBuffer;
}
