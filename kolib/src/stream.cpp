/* Stream handler table and routed stream calls.
 * A stream belongs to a URL handler when its first 32-bit word is that
 * handler's magic number; every other stream is a plain C runtime stream. */
#include "kolib/stream.h"

#include <stddef.h>
#include <string.h>

#include "kolib/dlc.h"
#include "kolib/file.h"
#include "platform/platform.h"

koUrlHandler koUrlHandlers[KO_URL_HANDLER_COUNT];

/* Set by the first koUrlTableInit, before the table is filled. */
static int tableFilled = 0;

/* An owned copy of text from the C runtime's allocator (not the string store:
 * the table outlives every other module). Null when memory runs out. */
static char *dupText(const char *text) {
    size_t len = strlen(text);
    char *copy = (char *)koSys.malloc(len + 1);
    if (copy != NULL) memcpy(copy, text, len + 1);
    return copy;
}

void koUrlTableInit(void) {
    if (tableFilled) return;
    tableFilled = 1;
    koUrlHandlers[0].prefix = dupText("http:");
    koUrlHandlers[0].libName = dupText("krhttp.dll");
    koUrlHandlers[0].magic = KO_URL_HTTP_MAGIC;
    koUrlHandlers[1].prefix = dupText("ftp:");
    koUrlHandlers[1].libName = dupText("krftp.dll");
    koUrlHandlers[1].magic = KO_URL_FTP_MAGIC;
}

int koUrlHandlerOf(const char *path) {
    koUrlTableInit();
    if (path[0] == '"') path++;
    for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) {
        const char *prefix = koUrlHandlers[i].prefix;
        if (prefix != NULL && strncmp(path, prefix, strlen(prefix)) == 0) return i;
    }
    return -1;
}

int koUrlHandlerFind(const char *prefix, uint32_t magic) {
    for (int i = 0; i < KO_URL_HANDLER_COUNT; i++) {
        const koUrlHandler *h = &koUrlHandlers[i];
        if (prefix != NULL) {
            if (h->prefix != NULL && strcmp(h->prefix, prefix) == 0) return i;
        } else if (h->magic != 0 && h->magic == magic) {
            return i;
        }
    }
    return -1;
}

/* The handler that owns stream, or null for a plain stream. The first word is
 * copied out, so a stream object need not be aligned for a 32-bit load. A
 * glibc stream begins with its flags word, whose upper half is 0xFBAD and so
 * never equals a handler's magic number. A stream of the Microsoft runtime
 * begins with its buffer position, null or an address of the process, which
 * in a 32-bit process lies below 0xC0000000 (only a large-address-aware
 * process under 64-bit Windows reaches higher). */
static const koUrlHandler *streamHandler(const koStream *stream) {
    uint32_t word;
    memcpy(&word, stream, sizeof word);
    int i = koUrlHandlerFind(NULL, word);
    return i < 0 ? NULL : &koUrlHandlers[i];
}

/* A plain stream is flushed before it is closed, so that a failed final
 * write is reported even where the runtime's fclose hides it (Wine's returns
 * 0 when its own flush fails). */
static int closePlain(koStream *stream) {
    const int flushed = fflush(stream);
    const int closed = fclose(stream);
    return flushed != 0 ? EOF : closed;
}

int koStreamClose(koStream *stream) {
    if (stream == NULL) return EOF;
    const koUrlHandler *h = streamHandler(stream);
    if (h == NULL) return closePlain(stream);
    return h->URL_Fclose != NULL ? h->URL_Fclose(stream) : EOF;
}

size_t koStreamRead(void *buffer, size_t size, size_t count, koStream *stream) {
    if (stream == NULL) return 0;
    const koUrlHandler *h = streamHandler(stream);
    if (h == NULL) return fread(buffer, size, count, stream);
    return h->URL_Fread != NULL ? h->URL_Fread(buffer, size, count, stream) : 0;
}

int koStreamSeek(koStream *stream, int offset, int origin) {
    if (stream == NULL) return -1;
    const koUrlHandler *h = streamHandler(stream);
    if (h == NULL) return fseek(stream, offset, origin);
    return h->URL_Fseek != NULL ? h->URL_Fseek(stream, offset, origin) : -1;
}

/* ------------------------------------------------------------------------ */
/* Handler libraries and the calls routed by path                           */
/* ------------------------------------------------------------------------ */

/* The entry points in the order they are resolved. Each field is named after
 * its entry point, so a name cannot be stored into another's field. */
#define URL_ENTRY(field) \
  { #field, offsetof(koUrlHandler, field) }
static const struct {
    const char *name;
    size_t offset;
} urlEntries[] = {
    URL_ENTRY(URL_Fopen), URL_ENTRY(URL_Fclose),  URL_ENTRY(URL_Fread),  URL_ENTRY(URL_Fseek),
    URL_ENTRY(URL_Fgets), URL_ENTRY(URL_Fgetc),   URL_ENTRY(URL_Ungetc), URL_ENTRY(URL_Ftell),
    URL_ENTRY(URL_Info),  URL_ENTRY(URL_InfoURL), URL_ENTRY(URL_Loop2),
};
#undef URL_ENTRY

static void setEntry(koUrlHandler *h, size_t offset, void *address) {
    memcpy(reinterpret_cast<char *>(h) + offset, &address, sizeof address);
}

/* No entry point of an unusable library may stay behind: a stream carrying
 * the handler's magic would otherwise call into a library no longer loaded. */
static void clearEntries(koUrlHandler *h) {
    for (const auto &e : urlEntries) setEntry(h, e.offset, NULL);
}

int koUrlLoad(int index) {
    if (index < 0 || index >= KO_URL_HANDLER_COUNT) return 0;
    koUrlHandler *h = &koUrlHandlers[index];
    if (h->library != NULL) return 1;
    if (h->libName == NULL) return 0; /* its name could not be copied */
    kzDlc *lib = kzDlcLoad(h->libName);
    for (const auto &e : urlEntries) {
        void *address = kzDlcSymbol(lib, e.name);
        if (address == NULL) {
            clearEntries(h);
            kzDlcUnload(lib);
            return 0;
        }
        setEntry(h, e.offset, address);
    }
    h->library = lib;
    return 1;
}

/* The loaded handler for a path, or null for a plain path (*handled 0) or a
 * handler that cannot be loaded (*handled 1). Rewrites the path's
 * backslashes into slashes once the handler is ready. */
static koUrlHandler *handlerFor(char *path, int *handled) {
    int i = koUrlHandlerOf(path);
    *handled = i >= 0;
    if (i < 0 || koUrlLoad(i) == 0) return NULL;
    for (char *p = path; *p != '\0'; p++)
        if (*p == '\\') *p = '/';
    return &koUrlHandlers[i];
}

koStream *koStreamOpen(char *path, const char *mode) {
    if (path == NULL || mode == NULL) return NULL;
    int handled;
    koUrlHandler *h = handlerFor(path, &handled);
    if (h != NULL) return h->URL_Fopen(path, mode);
    return handled ? NULL : koSys.fopen(path, mode);
}

int koUrlFileStatus(char *path, int32_t *time, uint32_t *size, int *kind) {
    if (path == NULL) return KO_PATH_NOT_FOUND;
    int handled;
    koUrlHandler *h = handlerFor(path, &handled);
    if (h != NULL) return h->URL_Info(path, time, size, kind);
    return handled ? KO_PATH_NOT_FOUND : koFileStatus(path, time, size, kind);
}

int koUrlDirLoop(char *path, int kind, koDirCallback callback, void *data) {
    if (path == NULL) return KO_PATH_BAD;
    int handled;
    koUrlHandler *h = handlerFor(path, &handled);
    if (h != NULL) return h->URL_Loop2(path, kind, callback, data);
    return handled ? KO_PATH_NOT_FOUND : koDirLoop(path, kind, callback, data);
}
