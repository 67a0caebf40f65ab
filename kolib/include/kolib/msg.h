/* Message catalogues: numbered, severity-prefixed message texts of a library,
 * opened by library name and formatted with arguments. */
#ifndef KOLIB_MSG_H
#define KOLIB_MSG_H

#include <stdarg.h>

#include "kolib/export.h"
/* Numbers and names of the library catalogue's messages (a copy of the
 * definition header kolib/messages/kolib.msg.h made by the build). */
#include "kolib/kolib.msg.h"

KO_BEGIN_C

/* An open catalogue. Opening the same name again returns the same handle
 * with one more reference. */
typedef struct koMsgFile koMsgFile;

/* Called with the text of a message; the text belongs to the catalogue and is
 * valid only during the call. The result is passed back to the caller. */
typedef int (*koMsgCallback)(void *userData, const char *text);

/* Opens the catalogue of library NAME (only name is required; the identity,
 * label and version bounds are checked against the file). Throws 1001 without
 * a name and 1002-1007 when the catalogue cannot be read or checked. */
KO_API koMsgFile *koMsgFileOpen(const char *name, const char *identity, const char *label,
                                const char *minVersion, const char *maxVersion);
/* Drops one reference; at zero the catalogue is closed. A handle that is not
 * open is ignored. */
KO_API void koMsgFileClose(koMsgFile *file);
/* The library name the catalogue was opened under. Throws 1020 when the
 * handle is not open. */
KO_API const char *koMsgGetFilename(koMsgFile *file);
/* callback(userData, text of message NUMBER). Throws 1020 (not open) or
 * 1021-1023 (missing or unreadable message). */
KO_API int koMsgText(koMsgFile *file, int number, koMsgCallback callback, void *userData);
/* callback(userData, message NUMBER formatted with ARGS by koSprintfVa). */
KO_API int koMsgGenerateVa(koMsgFile *file, int number, koMsgCallback callback, void *userData,
                           va_list args);
/* Message NUMBER formatted with ARGS, in a library-owned buffer valid until
 * the next call. A text longer than the buffer is formatted again from the
 * start after the buffer grew, so no argument may point into this buffer (an
 * earlier result of koMsgString). Throws 1020 (not open, in the name of
 * koMsgGenerateVa), 1021-1023 and the formatter's 1600. */
KO_API const char *koMsgString(koMsgFile *file, int number, va_list args);
/* The library's own catalogue "kolib", opened on first use and kept open. */
KO_API koMsgFile *koMsgLib(void);

/* ------------------------------------------------------------------------ */
/* Definition lines, versions and writing message files                    */
/* ------------------------------------------------------------------------ */

/* A definition line is "#define NAME NUMBER / * "text" * /" (blanks: spaces
 * or tabs; NUMBER -1, -2 or decimal digits). For such a line the position of
 * the opening quote of its text; for any other line the line itself. */
KO_API const char *koMsgDefineText(const char *line);
/* The version in TEXT (a plain "5.0.0" or a definition line whose quoted text
 * is one): three numbers of at most five digits each, or -1 in all three when
 * TEXT is no version. Null outputs are skipped. */
KO_API void koMsgParseVersion(const char *text, int *major, int *minor, int *patch);

/* Most messages a file may index. */
#define KO_MSG_MAX_COUNT 200000

/* What a message file holds. identity and label may be null (none). The
 * numbers need not be sorted but must differ; each text is the whole message
 * ("[S]text"), written with its terminating zero byte. */
typedef struct koMsgFileContents {
    int version[3]; /* major, minor, patch */
    const char *identity;
    const char *label;
    int count;
    const int *numbers;
    const char *const *texts;
} koMsgFileContents;

/* Writes a message file (layout 0x84: header, identity and label, index
 * sorted by number, records) at PATH. Returns 0, or -1 when the contents are
 * invalid (repeated number, more than KO_MSG_MAX_COUNT messages, a string
 * over 32766 characters) or the file cannot be written; a file that failed
 * half-way is removed. Throws only the errors of the binary file layer. */
KO_API int koMsgFileWrite(const char *path, const koMsgFileContents *contents);

KO_END_C

#endif
