/* Stream handler table and routed stream calls: paths beginning with "http:"
 * or "ftp:" belong to URL handler libraries, every other stream is the C
 * runtime's. Close, read and seek route on the stream object's first word. */
#ifndef KOLIB_STREAM_H
#define KOLIB_STREAM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kolib/dlc.h"
#include "kolib/export.h"
#include "kolib/file.h"

KO_BEGIN_C

/* A stream of this layer: a plain C runtime stream, or a handler library's
 * stream object whose first 32-bit word is that handler's magic number. */
typedef FILE koStream;

/* Entry points of a handler library, exported with C linkage under their
 * field names. Each takes the arguments of the plain call it stands for, in
 * the same order: the C runtime's stream calls, the file status query
 * (koFileStatus: path, time out, size out, kind out; each out may be null)
 * and the directory loop (koDirLoop: path, kind, callback, callback data).
 * URL_InfoURL is resolved with the others but never called; its arguments
 * are the handler's own. */
typedef koDirCallback koUrlLoopCallback;
typedef koStream *(*koUrlFopenFn)(const char *path, const char *mode);
typedef int (*koUrlFcloseFn)(koStream *stream);
typedef size_t (*koUrlFreadFn)(void *buffer, size_t size, size_t count, koStream *stream);
typedef int (*koUrlFseekFn)(koStream *stream, int offset, int origin);
typedef char *(*koUrlFgetsFn)(char *buffer, int size, koStream *stream);
typedef int (*koUrlFgetcFn)(koStream *stream);
typedef int (*koUrlUngetcFn)(int c, koStream *stream);
typedef long (*koUrlFtellFn)(koStream *stream);
typedef int (*koUrlInfoFn)(char *path, int32_t *time, uint32_t *size, int *kind);
typedef void (*koUrlInfoUrlFn)(void);
typedef int (*koUrlLoop2Fn)(char *path, int kind, koUrlLoopCallback callback, void *data);

/* One URL handler. prefix and libName are owned copies (C runtime
 * allocation), null before the table is filled; magic is 0 until then.
 * library is the loaded handler library, null until loaded (a record counts
 * as loaded when it is set); the entry points are set when the library is
 * loaded, null before. */
typedef struct koUrlHandler {
    char *prefix;
    char *libName;
    uint32_t magic;
    kzDlc *library;
    koUrlFopenFn URL_Fopen;
    koUrlFcloseFn URL_Fclose;
    koUrlFreadFn URL_Fread;
    koUrlFseekFn URL_Fseek;
    koUrlFgetsFn URL_Fgets;
    koUrlFgetcFn URL_Fgetc;
    koUrlUngetcFn URL_Ungetc;
    koUrlFtellFn URL_Ftell;
    koUrlInfoFn URL_Info;
    koUrlInfoUrlFn URL_InfoURL;
    koUrlLoop2Fn URL_Loop2;
} koUrlHandler;

/* Number of records in koUrlHandlers. */
#define KO_URL_HANDLER_COUNT 2
/* Magic numbers of the http and ftp handlers' stream objects. */
#define KO_URL_HTTP_MAGIC 0xE4E41644u
#define KO_URL_FTP_MAGIC 0xE4E41645u

/* The handler table, searched in index order: 0 "http:" (krhttp.dll),
 * 1 "ftp:" (krftp.dll). Lives for the process and is never emptied. */
KO_API extern koUrlHandler koUrlHandlers[KO_URL_HANDLER_COUNT];

/* Fills the table's prefixes, library names and magic numbers, once per
 * process (the flag is set before filling, so later calls do nothing). A copy
 * that cannot be allocated leaves its field null: that record matches no path. */
KO_API void koUrlTableInit(void);

/* Index of the handler whose prefix begins path (case-sensitive; one leading
 * double quote is skipped), or -1. Fills the table first when needed. path
 * must not be null. */
KO_API int koUrlHandlerOf(const char *path);

/* With prefix not null: index of the handler whose prefix equals it exactly.
 * With prefix null: index of the handler whose magic is not 0 and equals
 * magic. -1 when none. Never fills the table. */
KO_API int koUrlHandlerFind(const char *prefix, uint32_t magic);

/* Routed calls on an open stream: a stream whose first 32-bit word is a
 * handler's magic number goes to that handler's URL_Fclose, URL_Fread or
 * URL_Fseek with the arguments unchanged, any other to fclose, fread or
 * fseek. The result is that call's (close and seek: 0 on success). A handler
 * stream whose entry point is not set, and a null stream, fail (close EOF,
 * read 0, seek -1). */
KO_API int koStreamClose(koStream *stream);
KO_API size_t koStreamRead(void *buffer, size_t size, size_t count, koStream *stream);
/* origin: 0 start, 1 current, 2 end. */
KO_API int koStreamSeek(koStream *stream, int offset, int origin);

/* Loads the library of handler INDEX (kzDlcLoad of its library name, whose
 * extension becomes the platform's) and resolves its eleven entry points.
 * 1 loaded; 0 when the index is not a handler's or the library lacks an entry
 * point: it is then unloaded again and the record stays unloaded, so the next
 * path for the handler tries again. The throws of kzDlcLoad (a library that
 * cannot be found or loaded) and of kzDlcUnload pass through. */
KO_API int koUrlLoad(int index);

/* Routed calls by path. A path that begins with a handler's prefix (one
 * leading double quote skipped) loads that handler when needed; then every
 * backslash of the caller's string becomes a slash (the string is changed in
 * place) and the handler's URL_Fopen, URL_Info or URL_Loop2 gets the
 * arguments, and gives the result. Any other path goes to the plain call: the
 * platform's fopen, koFileStatus or koDirLoop, the string untouched.
 * A handler that cannot be loaded gives a null stream or 4 with the string
 * untouched; a library that cannot be found throws (koUrlLoad). */
KO_API koStream *koStreamOpen(char *path, const char *mode);
/* The outputs may be null; results as koFileStatus. */
KO_API int koUrlFileStatus(char *path, int32_t *time, uint32_t *size, int *kind);
/* kind: 2 directories, 3 files, 4 both; results as koDirLoop. */
KO_API int koUrlDirLoop(char *path, int kind, koDirCallback callback, void *data);

KO_END_C

#endif
