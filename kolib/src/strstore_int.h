/* String store: internal view for diagnostics and tests. */
#ifndef KOLIB_STRSTORE_INT_H
#define KOLIB_STRSTORE_INT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Mode of the store: 0 not yet initialised, 1 slot allocator on, 2 off
 * (KO_STRDISABLE or KO_PURIFY: every string is a plain koMalloc block), 3
 * while the slot allocator is being set up. */
int koStrStoreMode(void);
/* Ends the process as out of memory: a string or text longer than an int
 * byte count was asked for. */
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noreturn))
#endif
void koStrTooLong(void);
/* Data bytes handed out from the current block, and the number of blocks
 * created so far (0 while the slot allocator is off). */
int koStrStoreCurrentUsed(void);
int koStrStoreBlockCount(void);
/* Number of free slots of size a (4 to 63) waiting for reuse. */
int koStrStoreListLength(int a);
/* Rewrites the lists of slots too narrow for a pointer into links by block
 * (on) or by distance (off), as the store does by itself when a block lies
 * more than 2 GB from another. 0 when there are no such slots (32-bit
 * builds, slots off) or the blocks lie too far apart for distances. */
int koStrStoreLinkByBlock(int on);

#ifdef __cplusplus
}
#endif

#endif
