/* Internal declarations of the directory operations, for kolib's own tests. */
#ifndef KOLIB_PATH_INT_H
#define KOLIB_PATH_INT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Releases the WDIR search list and forgets that it was built, so that the
 * next search reads WDIR again and checks every directory afresh. */
void koPathSearchReset(void);

#ifdef __cplusplus
}
#endif

#endif
