/* kolib memory: the typed allocator (normal, debug and watch modes) over a raw
 * layer that never returns null, and the fixed-size free lists for small records. */
#ifndef KOLIB_MEMORY_H
#define KOLIB_MEMORY_H

#include <stddef.h>

#include "kolib/export.h"

KO_BEGIN_C

/* ---- typed layer ----
 * Every request names what the block holds with an allocation type name, a
 * string that must stay valid for the life of the process (pass a literal).
 * The mode is chosen once, at the first typed call: KO_MEMDBG turns on debug
 * mode (guards, address and type tables, statistics), KO_PURIFY forces plain
 * allocation, KO_MEMWATCH names the one type whose allocations are traced.
 * Sizes are byte counts. A negative size, and in debug mode a count x size
 * beyond the int range, is an internal error ("koMem") that ends the process. */

/* size uninitialised bytes; never null. */
KO_API void *koMalloc(int size, const char *type);
/* count x size zeroed bytes; never null. */
KO_API void *koCalloc(int count, int size, const char *type);
/* Resizes p (null: as koMalloc), keeping the contents up to the smaller size;
 * the block may move. In debug mode the block takes the new type name. */
KO_API void *koRealloc(void *p, int size, const char *type);
/* Releases a block of this layer. Normal mode ignores null; debug mode reports
 * null, a pointer it never handed out and damaged guards, and ends the process. */
KO_API void koFree(void *p);

/* Receives one line of a report, without newline. */
typedef void (*koMemLinePrinter)(const char *line);
/* Debug mode: prints the usage statistics per type and the unfreed blocks of
 * the watched type through print. Normal mode: prints nothing. */
KO_API void koMemReport(koMemLinePrinter print);
/* koMemReport with a printer that writes each line and a newline to stdout. */
KO_API void koMemReportDefault(void);

/* ---- raw layer ----
 * System allocation that never returns null: after each failure the
 * out-of-memory hook is called with the attempt number (0, 1, ...) and the
 * call is retried. Zero sizes are taken as 1. */
KO_API void *koSysMalloc(size_t size);
KO_API void *koSysCalloc(size_t count, size_t size);
KO_API void *koSysRealloc(void *p, size_t size);
KO_API void koSysFree(void *p);

/* A routine that releases cached memory when the system runs out. */
typedef void (*koPurgeRoutine)(void);
/* Adds routine at the front of the purge list (newest runs first). */
KO_API void koPurgeRoutineAdd(koPurgeRoutine routine);

/* Called with the attempt number after each failed system allocation; the
 * result is not used. Replaceable by assignment; initially koOutOfMemory. */
typedef int (*koOutOfMemoryFn)(int attempt);
KO_API extern koOutOfMemoryFn koOutOfMemoryHook;
/* Default hook: attempts 0 and 1 run the purge routines and return 1 (retry);
 * the third failure, or a failure while purging, prints the memory report,
 * writes "Out of memory.\n" to stderr and ends the process with status 3. */
KO_API int koOutOfMemory(int attempt);

/* ---- free lists ----
 * Blocks of up to 160 bytes in classes of 8, carved from large chunks and
 * recycled per class; no header, so the size is given again at release.
 * KO_MEMDBG, KO_PURIFY and KO_MEMFLDISABLE turn the pool off (plain koMalloc
 * and koFree); KO_BLOCKSIZE sets the chunk size (default 32000). */

/* A block of at least size bytes (never null). Contents are not initialised. */
KO_API void *koMemFlAlloc(int size, const char *type);
/* Gives block back; size must map to the class of the size it was allocated with. */
KO_API void koMemFlFree(void *block, int size);

KO_END_C

#endif
