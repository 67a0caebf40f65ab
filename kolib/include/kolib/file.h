/* kolib file status and directory scanning: whether a path exists, with its
 * time, size and kind (and a cache for batch runs), a directory handle over
 * the platform's entry search, and loops over the entries a pattern names.
 * Paths of a URL handler are sent to the handler. Nothing here throws. */
#ifndef KOLIB_FILE_H
#define KOLIB_FILE_H

#include <stdint.h>

#include "kolib/export.h"
#include "kolib/path.h"

KO_BEGIN_C

/* Attribute bit of a directory entry that is a directory. */
#define KO_FILE_ATTR_DIRECTORY 0x10u

/* ------------------------------------------------------------------------ */
/* File status                                                              */
/* ------------------------------------------------------------------------ */

/* Status of path: 0 when it exists, with its modification time (seconds since
 * 1970 in local standard time, daylight saving not applied), the low 32 bits
 * of its size and its kind (2 directory, 3 file) in the outputs that are not
 * null; 4 when it does not exist, outputs untouched. A final "\" is dropped
 * and a final ".." examined as "."; a handler path goes to the handler (which
 * rewrites its backslashes in the caller's string) and gives its result. */
KO_API int koFileStatus(char *path, int32_t *time, uint32_t *size, int *kind);

/* Switches the file status cache on (1) or off (any other value); while on,
 * every answer, failures included, is kept per path and given again without
 * asking the platform. 0 when RAZ_NO_BATCH is set (nothing changes), else 1. */
KO_API int koFileStatusCache(int on);

/* ------------------------------------------------------------------------ */
/* Directory handle                                                         */
/* ------------------------------------------------------------------------ */

typedef struct koDir koDir;

/* Opens a search of every entry of the directory dir ("" the current one).
 * null when the directory has no entry or cannot be read, or (errno 12) when
 * memory runs out. Close it with koDirClose. */
KO_API koDir *koDirOpen(const char *dir);
/* Moves to the next entry (the first at the first call): the handle, or null
 * at the end; null with errno 9 for an invalid handle. */
KO_API koDir *koDirNext(koDir *dir);
/* Name of the current entry (valid until the next koDirNext), or null with
 * errno 9 for an invalid handle. */
KO_API const char *koDirEntryName(koDir *dir);
/* Attribute bits of the current entry (KO_FILE_ATTR_DIRECTORY), or 0 with
 * errno 9 for an invalid handle. */
KO_API unsigned koDirEntryAttributes(koDir *dir);
/* Ends the search and frees the handle: 0, or -1 with errno 9 for an invalid
 * handle (null or already closed). */
KO_API int koDirClose(koDir *dir);

/* ------------------------------------------------------------------------ */
/* Directory loops                                                          */
/* ------------------------------------------------------------------------ */

/* Called with the full path of an entry (a 256-byte buffer of the loop) and
 * the caller's data. In a wildcard scan the scan goes on while it returns 1. */
typedef int (*koDirCallback)(char *path, void *data);

/* Calls callback (may be null) for each entry of the kind (2 directories, 3
 * files, 4 both) that path names: every matching entry of one directory when
 * the name holds "*" or "?" (never "." or ".."), else the one path when it
 * exists. 0 something found; 4 nothing; 2 a path that cannot be split, joined
 * or used (also kind 3 of a path without a name); or a code of koPathExpand.
 * A handler path goes to the handler. */
KO_API int koDirLoop(char *path, int kind, koDirCallback callback, void *data);

/* The wildcard scan of koDirLoop over path (a final backslash is removed in
 * the caller's string): 0 found, 4 nothing found, 2 a bad path. */
KO_API int koDirScan(char *path, int kind, koDirCallback callback, void *data);

KO_END_C

#endif
