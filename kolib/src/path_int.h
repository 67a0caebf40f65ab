/* Internal declarations of the path modules, shared among them and with
 * kolib's own tests. */
#ifndef KOLIB_PATH_INT_H
#define KOLIB_PATH_INT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hash of a path as the status caches key it: every byte counts.
 * The caches compare keys exactly, so that on a file system that tells
 * "A.TXT" from "a.txt" each keeps its own answer. */
uint32_t koPathKeyHash(const void *key);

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
