/* kolib hash tables: separate chaining with caller-given hash, compare, key
 * copy and key free functions, and optional growth into a larger slot count. */
#ifndef KOLIB_HASH_H
#define KOLIB_HASH_H

#include <stdint.h>

#include "kolib/export.h"

KO_BEGIN_C

/* Hash of a lookup key. */
typedef uint32_t (*koHashFunc)(const void *key);
/* Non-zero when the stored key and the lookup key are equal. */
typedef int (*koHashCompareFunc)(const void *stored, const void *key);
/* The key to store for a lookup key (called at insertion and replacement). */
typedef void *(*koHashKeyCopyFunc)(const void *key);
/* Releases a stored key. */
typedef void (*koHashKeyFreeFunc)(void *stored);
/* Receives each value that koHashClear and koHashDestroy drop. */
typedef void (*koHashValueFunc)(intptr_t value);

/* One entry of a chain. */
typedef struct koHashEntry {
    struct koHashEntry *next;
    void *key;      /* the stored key (a key-copy result) */
    intptr_t value; /* the caller's word */
} koHashEntry;

/* Growth parameters: the table grows when entries > threshold x slots. */
typedef struct koHashGrowth {
    double threshold;
    double factor; /* the new slot count is about entries x factor */
} koHashGrowth;

/* A table. The fields are for reading; change them only through the
 * operations below. */
typedef struct koHash {
    koHashFunc hash;
    koHashCompareFunc compare;
    koHashKeyCopyFunc keyCopy;
    koHashKeyFreeFunc keyFree;
    intptr_t missing;     /* returned for an absent key; 0 at creation */
    uint32_t slotCount;   /* number of chains */
    int32_t entryCount;   /* number of entries */
    koHashGrowth *growth; /* null: the table never grows */
    koHashEntry **slots;  /* slotCount chain heads */
} koHash;

/* A new empty table of slotCount chains (0 counts as 1), without growth
 * parameters. Release with koHashDestroy. */
KO_API koHash *koHashCreate(uint32_t slotCount, koHashFunc hash, koHashCompareFunc compare,
                            koHashKeyCopyFunc keyCopy, koHashKeyFreeFunc keyFree);
/* Sets the growth parameters and grows the table at once when it is already
 * too full. After growing, the table holds about 1 / factor entries per slot;
 * keep threshold x factor well above 1, or nearly every insertion resizes. */
KO_API void koHashSetGrowth(koHash *table, double threshold, double factor);
/* Sets the value returned for absent keys. */
KO_API void koHashSetMissing(koHash *table, intptr_t value);
/* Stores value under key. An entry with an equal key gets a copy of the new
 * key (its old key is freed) and the new value, and the old value is
 * returned; otherwise a new entry is added and the missing value returned. */
KO_API intptr_t koHashInsert(koHash *table, const void *key, intptr_t value);
/* The value stored under key, or the missing value. */
KO_API intptr_t koHashLookup(koHash *table, const void *key);
/* Removes the entry of key (its key is freed) and returns its value, or the
 * missing value when there is none. */
KO_API intptr_t koHashRemove(koHash *table, const void *key);
/* Removes every entry, slot by slot and from the front of each chain: frees
 * its key and passes its value to valueFn (null: values are dropped). */
KO_API void koHashClear(koHash *table, koHashValueFunc valueFn);
/* koHashClear, then releases the table itself. Null does nothing. */
KO_API void koHashDestroy(koHash *table, koHashValueFunc valueFn);
/* Moves every entry into a new array of slotCount chains (0: the current
 * count). Keys are not copied. */
KO_API void koHashResize(koHash *table, uint32_t slotCount);

/* Key functions for common key kinds. */

/* Sum of the bytes of a NUL-terminated string, the i-th shifted left by
 * (7 x i) mod 16 bits; 0 for null. */
KO_API uint32_t koHashString(const void *s);
/* A string-store copy of a string key (koStrDup). */
KO_API void *koHashStrCopy(const void *key);
/* koStrFree of a stored string key; null is ignored. */
KO_API void koHashStrFree(void *key);
/* Returns its argument: keys stored as they are. */
KO_API void *koHashIdentity(const void *key);

KO_END_C

#endif
