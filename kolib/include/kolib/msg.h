/* Message catalogues: numbered, severity-prefixed message texts of a library,
 * opened by library name and formatted with arguments. */
#ifndef KOLIB_MSG_H
#define KOLIB_MSG_H

#include <stdarg.h>

#include "kolib/export.h"
/* Numbers and names of the library catalogue's messages. */
#include "../../messages/kolib.msg.h"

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
KO_API int koMsgGenerateVa(koMsgFile *file, int number, koMsgCallback callback,
                           void *userData, va_list args);
/* Message NUMBER formatted with ARGS, in a library-owned buffer valid until
 * the next call. A text longer than the buffer is formatted again from the
 * start after the buffer grew, so no argument may point into a buffer that
 * formatting overwrites (the result of koSprintf, this buffer). */
KO_API const char *koMsgString(koMsgFile *file, int number, va_list args);
/* The library's own catalogue "kolib", opened on first use and kept open. */
KO_API koMsgFile *koMsgLib(void);

KO_END_C

#endif
