/* Internal declarations of the path modules, shared among them and with
 * kolib's own tests. */
#ifndef KOLIB_PATH_INT_H
#define KOLIB_PATH_INT_H

#include <stdint.h>

#include "kolib/file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caches of answers about paths (file status, path status): a table
 * from the system allocator keyed by the path as given. Keys compare
 * exactly, so that on a file system that tells "A.TXT" from "a.txt" each
 * keeps its own answer. Each key holds an answer of KO_PATH_ANSWER_SIZE
 * bytes (8-byte aligned) that the caller lays out. Entries are never
 * removed; when memory runs out a new answer is simply not kept. */
#define KO_PATH_ANSWER_SIZE 16
typedef struct koPathCache koPathCache;

/* A new, empty cache, or null when memory runs out. */
koPathCache *koPathCacheCreate(void);
/* Releases the cache and its keys; null does nothing. */
void koPathCacheDestroy(koPathCache *cache);
/* The answer kept under key, or null. */
void *koPathCacheFind(const koPathCache *cache, const char *key);
/* The answer kept under key, made (all bytes 0, *made set) when there is
 * none yet; null when memory runs out. */
void *koPathCachePut(koPathCache *cache, const char *key, int *made);

/* koFileStatus, telling in *kept whether the answer is now kept in the file
 * status cache under path exactly as given (a repeated call then gives it
 * again without the platform while that cache lasts). */
int koFileStatusKept(char *path, int32_t *time, uint32_t *size, int *kind, int *kept);

/* Identifies the file status cache now present, or 0 when there is none. The
 * value changes when a cache is made and when a kept answer is replaced (a
 * question under another spelling of the same path), so an answer derived
 * from the cache holds while the value stays. */
uint32_t koFileStatusCacheId(void);

/* koDirLoop, telling in *kept whether a result of 0 came from a file status
 * kept in the file status cache (see koFileStatusKept) for the full path. */
int koDirLoopKept(char *path, int kind, koDirCallback callback, void *data, int *kept);

/* Releases the WDIR search list and forgets that it was built, so that the
 * next search reads WDIR again and checks every directory afresh. */
void koPathSearchReset(void);

/* The extension a split gave, for joining the pieces again: null when empty.
 * An empty extension given to koPathJoin counts a dot it never writes, so a
 * path of 254 characters without extension could not be joined again. */
static inline const char *koPathExtArg(const char *ext) {
    return ext != NULL && ext[0] != '\0' ? ext : NULL;
}

#ifdef __cplusplus
}
#endif

#endif
