/* Internal view of the typed allocator, for kolib's own tests: the watch
 * counter, so that its wrap can be shown without two billion allocations. */
#ifndef KOLIB_MEMORY_INT_H
#define KOLIB_MEMORY_INT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The last watch sequence number given out (0 before the first). */
int koMemWatchCounter(void);
void koMemWatchCounterSet(int value);

#ifdef __cplusplus
}
#endif

#endif
