/* A URL handler library for the stream tests: the eleven entry points over
 * small in-memory streams, each call written to a journal that the test reads
 * back through testHandlerJournal. Built once per handler with its magic
 * number (HANDLER_MAGIC), and once without URL_InfoURL (WITHOUT_INFOURL).
 *
 * Behaviour the tests rely on:
 *   - a path containing "missing" opens nothing, has no status and no entries;
 *   - an opened stream holds the text "data:" followed by its path;
 *   - status: time 86400, size the path's length, kind 2 when the path ends
 *     with "/", else 3;
 *   - the loop reports PATH/one then PATH/two, of the kind asked (4: both),
 *     and stops when the callback returns anything but 1. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kolib/stream.h"

#if defined(_WIN32)
#  define HANDLER_API __declspec(dllexport)
#else
#  define HANDLER_API __attribute__((visibility("default")))
#endif

#ifndef HANDLER_MAGIC
#  error "HANDLER_MAGIC must name the handler's magic number"
#endif

/* ---- the journal ---- */

static char journal[16384];
static size_t journalUsed;

/* MinGW's printf family here is its C99 one (__USE_MINGW_ANSI_STDIO). */
#if defined(__MINGW32__)
#  define NOTE_FORMAT gnu_printf
#else
#  define NOTE_FORMAT printf
#endif
static void note(const char *format, ...) __attribute__((format(NOTE_FORMAT, 1, 2)));
static void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t room = sizeof journal - journalUsed;
    int n = vsnprintf(journal + journalUsed, room, format, args);
    va_end(args);
    if (n < 0) return;
    journalUsed = (size_t)n < room ? journalUsed + (size_t)n : sizeof journal - 1;
}

HANDLER_API const char *testHandlerJournal(void) {
    return journal;
}

HANDLER_API void testHandlerClear(void) {
    journalUsed = 0;
    journal[0] = '\0';
}

/* ---- streams ---- */

typedef struct HandlerStream {
    uint32_t magic; /* first word: the handler's magic number */
    long position;
    size_t length;
    char text[300];
} HandlerStream;

static HandlerStream *handlerStream(koStream *stream) {
    HandlerStream *s = (HandlerStream *)(void *)stream;
    return s != NULL && s->magic == (uint32_t)HANDLER_MAGIC ? s : NULL;
}

HANDLER_API koStream *URL_Fopen(const char *path, const char *mode) {
    note("Fopen(%s,%s)\n", path, mode);
    if (strstr(path, "missing") != NULL) return NULL;
    HandlerStream *s = (HandlerStream *)calloc(1, sizeof *s);
    if (s == NULL) return NULL;
    s->magic = (uint32_t)HANDLER_MAGIC;
    int n = snprintf(s->text, sizeof s->text, "data:%s", path);
    s->length = n < 0 ? 0 : (size_t)n < sizeof s->text ? (size_t)n : sizeof s->text - 1;
    return (koStream *)(void *)s;
}

HANDLER_API int URL_Fclose(koStream *stream) {
    note("Fclose\n");
    HandlerStream *s = handlerStream(stream);
    if (s == NULL) return EOF;
    s->magic = 0;
    free(s);
    return 0;
}

HANDLER_API size_t URL_Fread(void *buffer, size_t size, size_t count, koStream *stream) {
    note("Fread(%zu,%zu)\n", size, count);
    HandlerStream *s = handlerStream(stream);
    if (s == NULL || size == 0) return 0;
    size_t left = s->length - (size_t)s->position;
    size_t items = left / size < count ? left / size : count;
    memcpy(buffer, s->text + s->position, items * size);
    s->position += (long)(items * size);
    return items;
}

HANDLER_API int URL_Fseek(koStream *stream, int offset, int origin) {
    note("Fseek(%d,%d)\n", offset, origin);
    HandlerStream *s = handlerStream(stream);
    if (s == NULL) return -1;
    long base = origin == 0 ? 0 : origin == 1 ? s->position : (long)s->length;
    long target = base + offset;
    if (origin < 0 || origin > 2 || target < 0 || target > (long)s->length) return -1;
    s->position = target;
    return 0;
}

HANDLER_API char *URL_Fgets(char *buffer, int size, koStream *stream) {
    note("Fgets(%d)\n", size);
    HandlerStream *s = handlerStream(stream);
    if (s == NULL || size < 1 || (size_t)s->position >= s->length) return NULL;
    int n = 0;
    while (n < size - 1 && (size_t)s->position < s->length) {
        char c = s->text[s->position++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return buffer;
}

HANDLER_API int URL_Fgetc(koStream *stream) {
    note("Fgetc\n");
    HandlerStream *s = handlerStream(stream);
    if (s == NULL || (size_t)s->position >= s->length) return EOF;
    return (unsigned char)s->text[s->position++];
}

HANDLER_API int URL_Ungetc(int c, koStream *stream) {
    note("Ungetc(%d)\n", c);
    HandlerStream *s = handlerStream(stream);
    if (s == NULL || c == EOF || s->position == 0) return EOF;
    s->text[--s->position] = (char)c;
    return c;
}

HANDLER_API long URL_Ftell(koStream *stream) {
    note("Ftell\n");
    HandlerStream *s = handlerStream(stream);
    return s != NULL ? s->position : -1L;
}

/* ---- status and directory loop ---- */

HANDLER_API int URL_Info(char *path, int32_t *time, uint32_t *size, int *kind) {
    note("Info(%s)\n", path);
    if (strstr(path, "missing") != NULL) return 4;
    size_t len = strlen(path);
    if (time != NULL) *time = 86400;
    if (size != NULL) *size = (uint32_t)len;
    if (kind != NULL) *kind = len > 0 && path[len - 1] == '/' ? 2 : 3;
    return 0;
}

#ifndef WITHOUT_INFOURL
HANDLER_API void URL_InfoURL(void) {
    note("InfoURL\n");
}
#endif

HANDLER_API int URL_Loop2(char *path, int kind, koUrlLoopCallback callback, void *data) {
    note("Loop2(%s,%d)\n", path, kind);
    if (strstr(path, "missing") != NULL) return 4;
    static const struct {
        const char *name;
        int kind;
    } entries[] = {{"one", 2}, {"two", 3}};
    int found = 0;
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; i++) {
        if (kind != 4 && kind != entries[i].kind) continue;
        char full[256];
        snprintf(full, sizeof full, "%s/%s", path, entries[i].name);
        found = 1;
        if (callback == NULL || callback(full, data) != 1) break;
    }
    return found ? 0 : 4;
}

/* The entry points keep the types the stream layer calls them with: this
 * record stops compiling when one of them drifts. */
HANDLER_API const koUrlHandler testHandlerEntries = {
    .magic = (uint32_t)HANDLER_MAGIC,
    .URL_Fopen = URL_Fopen,
    .URL_Fclose = URL_Fclose,
    .URL_Fread = URL_Fread,
    .URL_Fseek = URL_Fseek,
    .URL_Fgets = URL_Fgets,
    .URL_Fgetc = URL_Fgetc,
    .URL_Ungetc = URL_Ungetc,
    .URL_Ftell = URL_Ftell,
    .URL_Info = URL_Info,
#ifndef WITHOUT_INFOURL
    .URL_InfoURL = URL_InfoURL,
#endif
    .URL_Loop2 = URL_Loop2,
};
