/* Stream handler table and routed stream calls.
 * A stream belongs to a URL handler when its first 32-bit word is that
 * handler's magic number; every other stream is a plain C runtime stream. */
#include "kolib/stream.h"

#include <string.h>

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
 * never equals a handler's magic number. */
static const koUrlHandler *streamHandler(const koStream *stream) {
    uint32_t word;
    memcpy(&word, stream, sizeof word);
    int i = koUrlHandlerFind(NULL, word);
    return i < 0 ? NULL : &koUrlHandlers[i];
}

int koStreamClose(koStream *stream) {
    const koUrlHandler *h = streamHandler(stream);
    if (h == NULL) return fclose(stream);
    return h->URL_Fclose != NULL ? h->URL_Fclose(stream) : EOF;
}

size_t koStreamRead(void *buffer, size_t size, size_t count, koStream *stream) {
    const koUrlHandler *h = streamHandler(stream);
    if (h == NULL) return fread(buffer, size, count, stream);
    return h->URL_Fread != NULL ? h->URL_Fread(buffer, size, count, stream) : 0;
}

int koStreamSeek(koStream *stream, int offset, int origin) {
    const koUrlHandler *h = streamHandler(stream);
    if (h == NULL) return fseek(stream, offset, origin);
    return h->URL_Fseek != NULL ? h->URL_Fseek(stream, offset, origin) : -1;
}
