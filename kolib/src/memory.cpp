/* The typed allocator of kolib: a raw layer that never returns null (retry with
 * purges, then a clean abort) and a typed layer with debug and watch modes. */
#include "kolib/memory.h"

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/hash.h"
#include "kolib/strings.h"
#include "memory_int.h"
#include "platform/platform.h"

namespace {

/* ------------------------------------------------------------------------ */
/* State                                                                    */
/* ------------------------------------------------------------------------ */

/* The guard pattern: two 32-bit words in the machine's byte order. */
const uint32_t kGuardWords[2] = {0x0F5AA5F0u, 0x6C3B5283u};
// Must equal sizeof kGuardWords. It is also the distance from the raw block to the pointer the
// caller gets, so the user pointer is raw + 8.
const size_t kGuardBytes = 8;

// Chain counts of the two hash tables. The address table's is odd, so block addresses that are all
// multiples of 8 or 16 still spread over its chains.
const int kTypeChains = 101;
const int kAddrChains = 10001;
const int kWatchWrap = 2147483647; /* the counter never shows this value */
const char kUnknownType[] = "(unknown)";

/* One per type name ever allocated in debug mode; never removed. */
struct TypeRec {
    // The pointer is kept, not a copy of the text, so a type name must stay valid and unchanged
    // for as long as the record is used.
    const char *name;      /* as passed, or "(unknown)" for null */
    long long outstanding; /* bytes of the live blocks of this type */
    TypeRec *next;
};

/* One per live block in debug mode. */
struct AllocRec {
    // Held as an integer because it is the lookup key: a pointer being freed is compared with it
    // before anything behind that pointer is read.
    uintptr_t block; /* start of the raw block */
    int size;        /* the size the caller asked for */
    TypeRec *type;
    int sequence; /* watch sequence number; 0 when not watched */
    AllocRec *next;
};

// Nodes are pushed at the head, so the routine added last runs first.
struct PurgeRec {
    PurgeRec *next;
    koPurgeRoutine routine;
};

/* The allocator's state, set up on first use. */
struct MemState {
    int initialised;
    int debugMode;
    char *watchName; /* the KO_MEMWATCH value, copied; lives as long as the process */
    TypeRec **typeTable;
    AllocRec **addrTable;
    /* Wider than the sizes they sum, so that no total can overflow. */
    long long currentBytes;
    long long maximumBytes;
    int watchCounter;

    PurgeRec *purgeList;
    // Set while the purge routines run, so that an allocation failing inside one of them gives up
    // instead of starting the purge again.
    int purging;
    int purgeTeardownRegistered;
    // Set once the final report begins; a second shortage then ends the process without another
    // report.
    int givingUp;
};
MemState mem;

/* ------------------------------------------------------------------------ */
/* Helpers                                                                  */
/* ------------------------------------------------------------------------ */

size_t round8(int n) {
    // Rounds up to a multiple of 8: 13 + 7 = 20, and clearing the low three bits gives 16. A
    // multiple of 8 is unchanged and 0 stays 0. n must not be negative, which the typed entry
    // points check.
    return ((size_t)n + 7) & ~(size_t)7;
}

// Room for the rounded size and a guard at each end. For n = 13 that is 16 + 16 = 32 bytes: the
// front guard at 0 to 7, the data at 8 to 20 and the rear guard at 21 to 28.
size_t rawSize(int n) {
    return round8(n) + 2 * kGuardBytes;
}

// Writes whole patterns only; a remainder shorter than 8 bytes is left as it was.
void fillGuard(unsigned char *p, size_t bytes) {
    for (size_t i = 0; i + kGuardBytes <= bytes; i += kGuardBytes)
        memcpy(p + i, kGuardWords, kGuardBytes);
}

// Compares bytes, not words, because the rear guard follows the data directly and may lie at an
// unaligned address.
int guardIntact(const unsigned char *p) {
    return memcmp(p, kGuardWords, kGuardBytes) == 0;
}

/* Text straight to the standard error stream, formatted without allocating:
 * the callers run when memory is gone or damaged. */
void errWrite(const char *fmt, ...) KO_PRINTF_LIKE(1, 2);
void errWrite(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had, so a longer text is cut to the
    // 511 characters the buffer really holds.
    size_t len = (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1;
    koSys.writeStderr(buf, len);
}

void errWriteText(const char *text) {
    koSys.writeStderr(text, strlen(text));
}

/* A size the typed layer cannot serve: a bug in the caller, reported as an
 * internal error (which ends the process). */
KO_NORETURN void badSize(int size, const char *type) {
    koErrReport(
        "koMem", KO_SEV_INTERNAL,
        koSprintf("Invalid allocation size %d for type %s", size, type ? type : kUnknownType));
    koErrAbort();
}

// Takes both factors, since their product is what does not fit in an int.
KO_NORETURN void badCount(int count, int size, const char *type) {
    koErrReport("koMem", KO_SEV_INTERNAL,
                koSprintf("Invalid allocation size %d x %d for type %s", count, size,
                          type ? type : kUnknownType));
    koErrAbort();
}

// Chooses the mode once for the life of the process. Debug blocks carry guards and records that
// plain blocks lack, so the mode must not change once blocks have been handed out. KO_PURIFY
// overrides KO_MEMDBG, and KO_MEMWATCH counts only in debug mode.
void initialise(void) {
    // Set before anything else so that a typed call made from in here cannot start the
    // initialisation a second time.
    mem.initialised = 1;
    int purify = koGetEnv("KO_PURIFY") != NULL;
    int memdbg = koGetEnv("KO_MEMDBG") != NULL;
    if (!memdbg || purify) return;
    const char *watch = koGetEnv("KO_MEMWATCH");
    if (watch != NULL) {
        size_t len = strlen(watch);
        mem.watchName = static_cast<char *>(koSysMalloc(len + 1));
        memcpy(mem.watchName, watch, len + 1);
    }
    mem.typeTable = static_cast<TypeRec **>(koSysCalloc(kTypeChains, sizeof *mem.typeTable));
    mem.addrTable = static_cast<AllocRec **>(koSysCalloc(kAddrChains, sizeof *mem.addrTable));
    // Raised last: if one of the allocations above runs out of memory, the report made on giving
    // up sees plain mode and returns instead of walking tables that do not exist yet.
    mem.debugMode = 1;
}

inline void ensureInit(void) {
    if (!mem.initialised) initialise();
}

/* ------------------------------------------------------------------------ */
/* Debug mode: watch, register, unregister                                  */
/* ------------------------------------------------------------------------ */

int isWatched(const char *type) {
    // A null type is not watched, even when KO_MEMWATCH is "(unknown)": that name is substituted
    // only for the type records.
    return mem.watchName != NULL && type != NULL && koStrEqual(type, mem.watchName);
}

int nextSequence(void) {
    // After 2147483646 the next number is 1. Zero is skipped because it marks an unwatched block,
    // and the increment stops at INT_MAX, so it cannot overflow.
    if (++mem.watchCounter >= kWatchWrap) mem.watchCounter = 1;
    return mem.watchCounter;
}

int watchStep(const char *op, int n, const char *type) {
    if (!isWatched(type)) return 0;
    int s = nextSequence();
    koErrPrintf("koMemWATCH: %s, %d [%ld] bytes\n", op, n, (long)s);
    return s;
}

TypeRec *typeRecord(const char *type) {
    const char *name = type != NULL ? type : kUnknownType;
    TypeRec **chain = &mem.typeTable[koHashString(name) % (unsigned)kTypeChains];
    for (TypeRec *t = *chain; t != NULL; t = t->next)
        if (koStrEqual(t->name, name)) return t;
    // Records come from the raw layer; taking them from the typed one would register each record
    // as a block and recurse.
    TypeRec *t = static_cast<TypeRec *>(koSysMalloc(sizeof *t));
    t->name = name;
    t->outstanding = 0;
    // The chain head is read after the allocation, which may have run purge routines that changed
    // the chain.
    t->next = *chain;
    *chain = t;
    return t;
}

AllocRec **addrChain(uintptr_t raw) {
    return &mem.addrTable[raw % (uintptr_t)kAddrChains];
}

// Enters a block in both tables and the totals, then writes the guards. The guards must be written
// here because a zeroed or resized block does not arrive with them in the right places.
void registerBlock(unsigned char *raw, int n, const char *type, int s) {
    TypeRec *t = typeRecord(type);
    t->outstanding += n;
    AllocRec **chain = addrChain((uintptr_t)raw);
    AllocRec *a = static_cast<AllocRec *>(koSysMalloc(sizeof *a));
    a->block = (uintptr_t)raw;
    a->size = n;
    a->type = t;
    a->sequence = s;
    a->next = *chain;
    *chain = a;
    mem.currentBytes += n;
    // The peak is taken here alone, as this is the one place where the total grows.
    if (mem.currentBytes >= mem.maximumBytes) mem.maximumBytes = mem.currentBytes;
    memcpy(raw, kGuardWords, kGuardBytes);
    // Placed right after the n bytes asked for, not after the rounded size, so that writing even
    // one byte too many damages it.
    memcpy(raw + kGuardBytes + n, kGuardWords, kGuardBytes);
}

/* What unregistering gives back about a block. */
struct BlockInfo {
    // These are copies, because the record itself is freed before the caller uses them. The type
    // name outlives it, as type records stay.
    unsigned char *raw;
    int size;
    const char *typeName;
    int sequence;
};

KO_NORETURN void violation(const unsigned char *raw, int n, const char *typeName) {
    koErrPreAbort();
    uint32_t front[2], back[2];
    // Copied out because the rear words may be unaligned.
    memcpy(front, raw, sizeof front);
    memcpy(back, raw + kGuardBytes + n, sizeof back);
    errWrite("\nError:  memory violation for type %s, size=%ld:\n", typeName, (long)n);
    errWrite("    First 2 longs: %lx %lx should be %lx %lx\n", (unsigned long)front[0],
             (unsigned long)front[1], (unsigned long)kGuardWords[0], (unsigned long)kGuardWords[1]);
    errWrite("     Last 2 longs: %lx %lx should be %lx %lx\n", (unsigned long)back[0],
             (unsigned long)back[1], (unsigned long)kGuardWords[0], (unsigned long)kGuardWords[1]);
    errWriteText("    Ascii dump of first 75 bytes:\n    ");
    char dump[76];
    int len = n < 75 ? n : 75;
    for (int i = 0; i < len; i++) {
        unsigned char c = raw[kGuardBytes + i];
        dump[i] = c >= 32 && c <= 126 ? (char)c : '.';
    }
    // The length is passed along, so the dump needs no terminating zero; a block shorter than 75
    // bytes is shown only up to its own size.
    koSys.writeStderr(dump, (size_t)len);
    koErrAbort();
}

/* Finds and removes the record of user pointer p, after checking its guards.
 * A pointer never handed out is reported and ends the process. */
BlockInfo unregisterBlock(void *p) {
    // Integer arithmetic, so null or a stray pointer simply yields a key that matches no record.
    // In debug mode freeing null therefore ends in the report below.
    uintptr_t raw = (uintptr_t)p - kGuardBytes;
    AllocRec **link = addrChain(raw);
    while (*link != NULL && (*link)->block != raw) link = &(*link)->next;
    AllocRec *a = *link;
    if (a == NULL) {
        koErrReport(
            "koMem", KO_SEV_INTERNAL,
            koSprintf("Attempt to free unallocated space - %lX", (unsigned long)(uintptr_t)p));
        koErrAbort(); /* an Internal report does not return */
    }
    unsigned char *block = reinterpret_cast<unsigned char *>(a->block);
    // The guards are checked before the totals change, so a damaged block still counts as live
    // when the violation is reported.
    if (!guardIntact(block) || !guardIntact(block + kGuardBytes + a->size))
        violation(block, a->size, a->type->name);
    a->type->outstanding -= a->size;
    mem.currentBytes -= a->size;
    *link = a->next;
    BlockInfo info = {block, a->size, a->type->name, a->sequence};
    koSysFree(a);
    return info;
}

void *debugMalloc(int n, const char *type) {
    unsigned char *raw = static_cast<unsigned char *>(koSysMalloc(rawSize(n)));
    // Fills the user's bytes too, so that a read before the first write shows the pattern instead
    // of leftover data.
    fillGuard(raw, rawSize(n));
    int s = watchStep("malloc", n, type);
    registerBlock(raw, n, type, s);
    return raw + kGuardBytes;
}

void *debugCalloc(int n, const char *type) {
    // Not filled with the pattern, since the caller is promised zeros; registering then overwrites
    // only the guards.
    unsigned char *raw = static_cast<unsigned char *>(koSysCalloc(1, rawSize(n)));
    int s = watchStep("calloc", n, type);
    registerBlock(raw, n, type, s);
    return raw + kGuardBytes;
}

void debugFree(void *p) {
    BlockInfo b = unregisterBlock(p);
    /* The sequence is non-zero exactly when the block's type is watched. */
    if (b.sequence != 0)
        koErrPrintf("koMemWATCH: %s, %d [%ld] bytes\n", "free", b.size, (long)b.sequence);
    /* Poison the freed block so that a later use reads the pattern. */
    size_t poison = kGuardBytes * (((size_t)b.size + 9 + 7) / 8);
    // The length covers the front guard and all user bytes without passing the raw end: size 13
    // gives 8 * (29 / 8) = 24 of 32 bytes, and the data ends at 21.
    fillGuard(b.raw, poison);
    koSysFree(b.raw);
}

void *debugRealloc(void *p, int m, const char *type) {
    // Unregistering comes first: the old guards must be checked at the old size, and the record is
    // keyed by an address that the resize may change. Bytes gained by growing are not filled and
    // may still hold the old rear guard.
    BlockInfo b = unregisterBlock(p);
    unsigned char *raw2 = static_cast<unsigned char *>(koSysRealloc(b.raw, rawSize(m)));
    int newWatched = isWatched(type);
    // The block takes the new type and a new number. When a watched block changes to an unwatched
    // type the move is still printed, with 0 as its new number.
    int s2 = newWatched ? nextSequence() : 0;
    if (newWatched || (b.sequence != 0 && !koStrEqual(b.typeName, type)))
        koErrPrintf("koMemWATCH: %s, %d [%ld] to %d [%ld] bytes\n", "realloc", b.size,
                    (long)b.sequence, m, (long)s2);
    registerBlock(raw2, m, type, s2);
    return raw2 + kGuardBytes;
}

/* ------------------------------------------------------------------------ */
/* Raw layer                                                                */
/* ------------------------------------------------------------------------ */

void purgeTeardown(void *) {
    PurgeRec *list = mem.purgeList;
    // The list is detached before any routine runs, so a routine that allocates cannot purge
    // through nodes being freed, and one that adds a routine starts a fresh list with its own exit
    // handler.
    mem.purgeList = NULL;
    mem.purgeTeardownRegistered = 0;
    while (list != NULL) {
        // Read before the node is freed, because debug mode overwrites freed memory.
        PurgeRec *next = list->next;
        list->routine();
        koFree(list);
        list = next;
    }
}

void defaultPrinter(const char *line) {
    fputs(line, stdout);
    fputc('\n', stdout);
}

}  // namespace

extern "C" {

// Called by the raw layer after each failed try, with the attempt number starting at 0 for every
// request. The callers ignore its result: returning at all means "try again".
koOutOfMemoryFn koOutOfMemoryHook = koOutOfMemory;

int koOutOfMemory(int attempt) {
    // Attempts 0 and 1 purge and return, so a request is tried three times in all before attempt 2
    // gives up. A purge routine can thus run more than once and must allow for it.
    if (attempt < 2 && !mem.purging) {
        mem.purging = 1;
        for (PurgeRec *r = mem.purgeList; r != NULL; r = r->next) r->routine();
        mem.purging = 0;
        return 1;
    }
    if (mem.givingUp) {
        /* Memory ran out again while the report was being made: leave now. */
        errWriteText("Out of memory.\n");
        koSys.terminate(3);
    }
    // Set before the report, since making the report may itself need memory.
    mem.givingUp = 1;
    koMemReportDefault();
    koErrPreAbort();
    errWriteText("Out of memory.\n");
    koErrAbort();
}

void *koSysMalloc(size_t size) {
    // A request for 0 bytes may legally yield null, which the loop below would take for a
    // shortage.
    if (size == 0) size = 1;
    void *p = koSys.malloc(size);
    for (int attempt = 0; p == NULL; attempt++) {
        koOutOfMemoryHook(attempt);
        p = koSys.malloc(size);
    }
    return p;
}

void *koSysCalloc(size_t count, size_t size) {
    if (count == 0) count = 1;
    if (size == 0) size = 1;
    /* The platform offers no zeroed allocation: malloc and clear. A product
     * that does not fit in size_t is a request no system can serve. */
    size_t total = count * size;
    // A product that wrapped does not divide back: with a 32-bit size_t, 65536 * 65536 gives 0,
    // and 0 / 65536 is not 65536. Size is at least 1 here, so the division is defined.
    if (total / size != count) {
        // Leaves only if the hook does not return; retrying cannot help, so no allocation is
        // attempted.
        for (int attempt = 0;; attempt++) koOutOfMemoryHook(attempt);
    }
    void *p = koSysMalloc(total);
    memset(p, 0, total);
    return p;
}

void *koSysRealloc(void *p, size_t size) {
    // Resizing to 0 could free the block and return null, and the loop would then resize a freed
    // pointer.
    if (size == 0) size = 1;
    if (p == NULL) return koSysMalloc(size);
    // The result goes to q because a failed realloc leaves p valid, and the retries need it.
    void *q = koSys.realloc(p, size);
    for (int attempt = 0; q == NULL; attempt++) {
        koOutOfMemoryHook(attempt);
        q = koSys.realloc(p, size);
    }
    return q;
}

void koSysFree(void *p) {
    if (p != NULL) koSys.free(p);
}

// A routine runs on memory shortages and once more at exit. Adding the same one twice makes it run
// twice.
void koPurgeRoutineAdd(koPurgeRoutine routine) {
    // A typed allocation, so in debug mode each node shows in the memory report. The node joins
    // the list only after this call, so a purge started here does not meet it half built.
    PurgeRec *r = static_cast<PurgeRec *>(koMalloc((int)sizeof *r, "Purge Routine"));
    r->routine = routine;
    r->next = mem.purgeList;
    mem.purgeList = r;
    if (!mem.purgeTeardownRegistered) {
        mem.purgeTeardownRegistered = 1;
        koExitHandlerAdd(purgeTeardown, NULL);
    }
}

/* ------------------------------------------------------------------------ */
/* Typed layer                                                              */
/* ------------------------------------------------------------------------ */

void *koMalloc(int size, const char *type) {
    ensureInit();
    if (size < 0) badSize(size, type);
    if (!mem.debugMode) return koSysMalloc((size_t)size);
    return debugMalloc(size, type);
}

void *koCalloc(int count, int size, const char *type) {
    ensureInit();
    // Names whichever argument is negative, the count first.
    if (count < 0 || size < 0) badSize(count < 0 ? count : size, type);
    if (!mem.debugMode) return koSysCalloc((size_t)count, (size_t)size);
    // The product of two ints fits in a long long. Debug records keep sizes as int, so 65536 *
    // 32768 = 2147483648 is refused here, while plain mode leaves the limit to size_t.
    long long n = (long long)count * size;
    if (n > INT_MAX) badCount(count, size, type);
    return debugCalloc((int)n, type);
}

void *koRealloc(void *p, int size, const char *type) {
    ensureInit();
    if (size < 0) badSize(size, type);
    if (!mem.debugMode) return koSysRealloc(p, (size_t)size);
    // Handled apart because null has no record to unregister; a watched type is logged as
    // "malloc".
    if (p == NULL) return debugMalloc(size, type);
    return debugRealloc(p, size, type);
}

void koFree(void *p) {
    ensureInit();
    if (!mem.debugMode) {
        koSysFree(p);
        return;
    }
    debugFree(p);
}

// Does nothing in plain mode. The same buffer is reused for each line, so a printer that wants to
// keep the text must copy it.
void koMemReport(koMemLinePrinter print) {
    if (!mem.debugMode) return;
    char line[256];
    if (mem.maximumBytes > 0 || mem.currentBytes > 0) {
        snprintf(line, sizeof line, "Maximum memory usage=%ld, current memory usage=%ld",
                 (long)mem.maximumBytes, (long)mem.currentBytes);
        print(line);
        for (int i = 0; i < kTypeChains; i++) {
            for (TypeRec *t = mem.typeTable[i]; t != NULL; t = t->next) {
                // Also protects the division below: a type with live bytes means the total is
                // above zero.
                if (t->outstanding <= 0) continue;
                int pct = (int)((double)t->outstanding * 100.0 / (double)mem.currentBytes);
                // One star per percent when more than 100 bytes are live, otherwise one per byte:
                // 50 of 300 bytes is 16% and 16 stars, 10 of 40 is 25% but 10 stars.
                long long stars = mem.currentBytes > 100 ? pct : t->outstanding;
                if (stars > 100) stars = 100;
                if (stars < 0) stars = 0;
                int len = snprintf(line, sizeof line, "%20s:%7ld (%2d%%) ", t->name,
                                   (long)t->outstanding, pct);
                if (len < 0) continue;
                // A long type name can fill the buffer; the stars then start at the last usable
                // position and none are added.
                size_t pos = (size_t)len < sizeof line ? (size_t)len : sizeof line - 1;
                while (stars-- > 0 && pos + 1 < sizeof line) line[pos++] = '*';
                line[pos] = '\0';
                print(line);
            }
        }
    }
    if (mem.watchName == NULL) return;
    int first = 1;
    // Lists blocks in the order of the address table, not of their sequence numbers.
    for (int i = 0; i < kAddrChains; i++) {
        for (AllocRec *a = mem.addrTable[i]; a != NULL; a = a->next) {
            if (a->sequence == 0) continue;
            if (first) print("koMemWATCH: unfreed");
            first = 0;
            snprintf(line, sizeof line, "[%ld]", (long)a->sequence);
            print(line);
        }
    }
}

void koMemReportDefault(void) {
    koMemReport(defaultPrinter);
    // Flushed here because koOutOfMemory aborts soon after the report, and buffered output could
    // be lost.
    fflush(stdout);
}

/* ------------------------------------------------------------------------ */
/* Internal                                                                 */
/* ------------------------------------------------------------------------ */

int koMemWatchCounter(void) {
    return mem.watchCounter;
}

// Setting 2147483645 makes the next number 2147483646 and the one after it 1.
void koMemWatchCounterSet(int value) {
    mem.watchCounter = value;
}

}  // extern "C"
