/* kolib paths and directories: path names in the Windows form (drive letter,
 * backslashes) split, joined, cleaned and expanded; path status with a batch
 * cache, the WDIR search list, creation and removal, temporary files.
 *
 * Paths live in 256-byte buffers and hold at most 254 characters. None of
 * these operations throws: each returns one of the result codes below. */
#ifndef KOLIB_PATH_H
#define KOLIB_PATH_H

#include <stddef.h>

#include "kolib/export.h"

KO_BEGIN_C

/* Size of a path buffer, and the longest path it holds. */
#define KO_PATH_SIZE 256
#define KO_PATH_MAX 254
/* A URL path is split in a working copy of this many bytes: URL paths of
 * KO_URL_PATH_SIZE characters or more are refused with 2. */
#define KO_URL_PATH_SIZE 2048

/* Result codes of the path, file and directory operations. */
#define KO_PATH_OK 0        /* success, or found */
#define KO_PATH_NO_CWD 1    /* the platform gave no current directory (koGetCwd) */
#define KO_PATH_BAD 2       /* missing argument, path or result too long, bad "~" */
#define KO_PATH_NOT_FOUND 4 /* not found; HOME or a current directory unavailable */
#define KO_PATH_NO_WRITE 5  /* a file cannot be opened for writing */
#define KO_PATH_DENIED 7    /* permission refused, read-only, not created as named */
#define KO_PATH_EMPTY (-1)  /* koDirCreate of an empty path */

/* Kinds of entry asked for. */
#define KO_KIND_DIR 2
#define KO_KIND_FILE 3
#define KO_KIND_ANY 4

/* ------------------------------------------------------------------------ */
/* Path names                                                               */
/* ------------------------------------------------------------------------ */

/* 1 when path (after one leading double quote) begins with the prefix of a
 * URL handler ("http:", "ftp:"), else 0 (also for null). */
KO_API int koIsUrl(const char *path);

/* Splits path into drive (the letter without the colon; at least 2 bytes),
 * directory (up to and including the last backslash), name and extension
 * (after the last dot, without it); each output of 256 bytes, each may be
 * null. A URL path uses "/" as separator and gives an empty drive; its
 * directory stops before the last "/", and without a "/" only the drive is
 * written. 0, or 2 for a path of 255 characters or more (a URL path: 2048 or
 * more, or a piece that would not fit its buffer) with nothing written. */
KO_API int koPathSplit(const char *path, char *drive, char *dir, char *name, char *ext);

/* Joins the pieces (each may be null; each is trimmed of white space) into out
 * (256 bytes): drive with ":" added when it has none, directory with a final
 * backslash added, name, and "." with the extension when both are non-empty.
 * 0, or 2 when the result would reach 255 characters (out not written). */
KO_API int koPathJoin(char *out, const char *drive, const char *dir, const char *name,
                      const char *ext);

/* Copies path into out (256 bytes) with runs of separators made one
 * backslash; the first character is always kept, so a network path keeps its
 * two backslashes. A URL path is copied unchanged. 0, or 2 for a null
 * argument or a result of 255 characters or more. */
KO_API int koPathClean(const char *path, char *out);

/* The current directory in buf (256 bytes), ending with a backslash when it
 * fits. 0, or 1 when the platform gives none (or a longer one). */
KO_API int koGetCwd(char *buf);

/* The whole current directory in Windows form, however long, for callers
 * that keep it beyond a path buffer: its length (without terminator) when it
 * fits size bytes; otherwise the size it needs, terminator included, with buf
 * untouched; 0 when the platform gives none. As GetCurrentDirectoryA. */
KO_API size_t koGetCurrentDirectory(char *buf, size_t size);

/* Resolves path (256 bytes, replaced by the result) against the directory
 * base: "." dropped, ".." removing the last component, runs of backslashes
 * made one; the result starts with a backslash. A network base is only put
 * in front. 0, or 2 when the result would be longer than 255 characters
 * (a network base: when it would reach 255). */
KO_API int koPathResolve(const char *base, char *path);

/* The full path of path in out (256 bytes): "~" replaced by HOME, a relative
 * or drive-relative path completed with the current drive and directory, "."
 * and ".." resolved, a final dot kept. A URL path is copied unchanged.
 * 0; 2 for a null argument, a too long path or result, "~name"; 4 when HOME
 * or a current directory is unavailable. */
KO_API int koPathExpand(const char *path, char *out);

/* koPathExpand of path (256 bytes) into itself; a path that did not end with a
 * backslash does not gain one. A URL path is left alone (0). */
KO_API int koPathExpandInPlace(char *path);

/* ------------------------------------------------------------------------ */
/* Directory operations                                                     */
/* ------------------------------------------------------------------------ */

/* 0 when path exists with the kind (KO_KIND_DIR, _FILE or _ANY); 4 when it
 * does not, and always for a path holding "*" or "?"; 2 or an expansion code
 * for a bad path. Uses the path status cache while batch mode is on. */
KO_API int koPathStatus(const char *path, int kind);

/* Switches batch mode on (1) or off (any other value): the path status cache
 * and the file status cache together. 0 when RAZ_NO_BATCH is set (nothing
 * changes), else 1. */
KO_API int koBatchMode(int on);

/* 4 when koPathStatus(path, kind) fails; otherwise koPathExpand(path, out). */
KO_API int koPathCheck(const char *path, int kind, char *out);

/* Appends sub to the directory dir (256 bytes) as one more level ending with
 * a backslash (a separator is added unless dir is empty or ends with "\" or
 * ":"). An empty sub leaves dir alone. 0, or 2 when it would not fit. */
KO_API int koPathAddDir(char *dir, const char *sub);

/* Finds file of the kind: first in its own "latest" subdirectory and as
 * named, then (for a relative name) below each WDIR directory, "latest" first.
 * The full path found is left in out (256 bytes). 0 found; 4 not found (out
 * holds file as passed); 7 when file cannot be split. */
KO_API int koFileSearch(const char *file, int kind, char *out);

/* koFileSearch(file, KO_KIND_FILE, out). */
KO_API int koFindFile(const char *file, char *out);

/* Creates the directory path (one final backslash is removed from the
 * caller's string). 0 when it exists afterwards; 7 when not (a name the file
 * system cut to 14 characters is removed again); -1 for an empty path. */
KO_API int koDirCreate(char *path);

/* Creates a directory (kind 2) or an empty file (any other kind; an existing
 * file is truncated). 0; 5 when the file cannot be opened for writing; 7 when
 * the entry does not appear under its full name. */
KO_API int koPathCreate(const char *path, int kind);

/* Removes the file (kind 3) or the directory (kind 2) path. 0; 2 for a path
 * longer than 254 characters; 4 when it does not exist or cannot be removed;
 * 7 for permission refused or a read-only file (left alone). */
KO_API int koPathRemove(const char *path, int kind);

/* Creates a new empty file with a unique name "koXXXXXX" in the directory dir
 * (256 bytes, expanded in place) and leaves its full path in dir; name and
 * file are made in one step, so no other process can take the name between.
 * 0; 2 for a directory of 246 characters or more; 4 when the directory does
 * not exist or no name can be made; 5 or 7 as koPathCreate. */
KO_API int koTempName(char *dir);

KO_END_C

#endif
