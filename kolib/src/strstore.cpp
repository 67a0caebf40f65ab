/* String store: short strings in slots of shared 4080-byte blocks with their
 * slot size in the byte before the text, long strings one by one, and one
 * shared empty string. */
#include "kolib/strings.h"

#include <stdint.h>
#include <string.h>

#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "strstore_int.h"

namespace {

const int kBlockData = 4080; /* data bytes of a block */
const int kMaxSlotRequest = 62; /* longest request served by a slot */
const int kListCount = 64;      /* list heads, indexed by slot size */

/* A block: 4 + 4080 + 4 = 4088 bytes. The previous block is kept as its
 * block number, so the record has the same size on every word size. */
struct StrBlock {
    int32_t used;
    char data[kBlockData];
    uint32_t previous; /* block number of the previous block, 0 for none */
};
static_assert(sizeof(StrBlock) == 4088, "string block layout");

/* A free slot holds the link to the next free slot of its size in its first
 * bytes. A slot as wide as a pointer holds the pointer itself; narrower slots
 * (4 to 7 bytes on a 64-bit build) hold a 32-bit code: the block number in
 * the high 20 bits and the offset in the block's data in the low 12. Block
 * numbers start at 1, so code 0 is the end of a list; the 20 bits allow
 * kMaxBlocks blocks (about 4 GB of short strings), after which short strings
 * are allocated as long ones. */
const int kCodeShift = 12;
const uint32_t kMaxBlocks = (1u << (32 - kCodeShift)) - 1;
const int kPointerSlot = (int)sizeof(uintptr_t); /* smallest slot holding a pointer */

/* The shared empty string: its size byte 1, then "". Writable, so that a
 * buffer of capacity 0 may write its terminator. */
char emptyString[2] = {1, 0};

/* 0 uninitialised, 1 slots on, 2 off, 3 slots being set up: a string asked
 * for meanwhile (say by an error report of the allocator) is a long one. */
int mode;

/* Heads of the free lists: pointers for slots of kPointerSlot bytes and more,
 * codes for narrower ones. */
uintptr_t *heads;

StrBlock *current;
uint32_t currentNo;

/* Blocks by number (index 0 unused) and, for finding the block of a slot, the
 * block addresses in rising order with their numbers. */
StrBlock **blocks;
uintptr_t *sortedBase;
uint32_t *sortedNo;
uint32_t blockCount;
uint32_t tableCapacity;
uint32_t lastFound; /* block of the last search: frees often come in runs */

void *growTable(void *p, uint32_t cap, size_t width) {
    return koRealloc(p, (int)(cap * width), "koStrBlockTbl");
}

bool newBlock() {
    if (blockCount >= kMaxBlocks) return false;
    if (blockCount + 1 >= tableCapacity) {
        uint32_t cap = tableCapacity == 0 ? 64 : tableCapacity * 2;
        if (cap > kMaxBlocks + 1) cap = kMaxBlocks + 1;
        blocks = (StrBlock **)growTable(blocks, cap, sizeof *blocks);
        sortedBase = (uintptr_t *)growTable(sortedBase, cap, sizeof *sortedBase);
        sortedNo = (uint32_t *)growTable(sortedNo, cap, sizeof *sortedNo);
        tableCapacity = cap;
    }
    StrBlock *b = (StrBlock *)koMalloc((int)sizeof(StrBlock), "StrBlock");
    b->used = 0;
    b->previous = currentNo;
    uint32_t no = ++blockCount;
    blocks[no] = b;
    /* Blocks usually arrive at rising addresses, so the place in the order
     * is searched from the end. */
    uintptr_t base = (uintptr_t)b;
    uint32_t i = no - 1; /* entries already ordered */
    while (i > 0 && sortedBase[i - 1] > base) i--;
    memmove(sortedBase + i + 1, sortedBase + i, (size_t)(no - 1 - i) * sizeof *sortedBase);
    memmove(sortedNo + i + 1, sortedNo + i, (size_t)(no - 1 - i) * sizeof *sortedNo);
    sortedBase[i] = base;
    sortedNo[i] = no;
    current = b;
    currentNo = no;
    return true;
}

bool inBlock(const char *p, uint32_t no) {
    const char *d = blocks[no]->data;
    return p >= d && p < d + kBlockData;
}

/* Number of the block whose data holds p. */
uint32_t blockOf(const char *p) {
    if (inBlock(p, currentNo)) return currentNo;
    if (lastFound != 0 && inBlock(p, lastFound)) return lastFound;
    /* The last base at or below p, by a search without unpredictable
     * branches: the step taken is a conditional move. */
    uintptr_t a = (uintptr_t)p;
    const uintptr_t *base = sortedBase;
    for (uint32_t n = blockCount; n > 1;) {
        uint32_t half = n / 2;
        base = base[half] <= a ? base + half : base;
        n -= half;
    }
    lastFound = sortedNo[base - sortedBase];
    return lastFound;
}

uint32_t codeOf(const char *slot, uint32_t no) {
    return (no << kCodeShift) | (uint32_t)(slot - blocks[no]->data);
}

char *decode(uint32_t code) {
    return blocks[code >> kCodeShift]->data + (code & ((1u << kCodeShift) - 1));
}

/* Puts slot (size a) at the front of its list; no is its block number when
 * known, else 0. */
void pushSlot(char *slot, int a, uint32_t no) {
    if (a >= kPointerSlot) {
        memcpy(slot, &heads[a], sizeof(uintptr_t));
        heads[a] = (uintptr_t)slot;
    } else {
        uint32_t next = (uint32_t)heads[a];
        memcpy(slot, &next, sizeof next);
        heads[a] = codeOf(slot, no != 0 ? no : blockOf(slot));
    }
}

char *popSlot(int a) {
    uintptr_t h = heads[a];
    if (h == 0) return NULL;
    char *slot;
    if (a >= kPointerSlot) {
        slot = (char *)h;
        memcpy(&heads[a], slot, sizeof(uintptr_t));
    } else {
        slot = decode((uint32_t)h);
        uint32_t next;
        memcpy(&next, slot, sizeof next);
        heads[a] = next;
    }
    return slot;
}

/* A slot of a bytes: from its list, else carved from the current block (the
 * rest of a block too small for it becomes a free slot of its own size).
 * Null when no block can be added. */
char *slotOf(int a) {
    char *slot = popSlot(a);
    if (slot != NULL) return slot;
    if (current->used + a > kBlockData) {
        int r = kBlockData - current->used;
        if (r >= 4) pushSlot(current->data + current->used, r, currentNo);
        if (!newBlock()) return NULL;
    }
    slot = current->data + current->used;
    current->used += a;
    return slot;
}

void init() {
    if (mode != 0) return;
    bool off = koGetEnv("KO_STRDISABLE") != NULL || koGetEnv("KO_PURIFY") != NULL;
    if (off) {
        mode = 2;
    } else {
        mode = 3;
        heads = (uintptr_t *)koCalloc(kListCount, (int)sizeof(uintptr_t), "koStrFreeLst");
        newBlock();
        mode = 1;
    }
    /* Cleanup routines that release store strings run late. */
    koOnExitSetOrder((koExitRoutine)(void (*)(void))koStrFree, 90);
    koOnExitSetOrder((koExitRoutine)(void (*)(void))koStrBufFree, 90);
}

/* A long string: koMalloc with a leading size byte 0. */
char *largeString(size_t n) {
    if (n + 1 > (size_t)0x7fffffff) koStrTooLong();
    char *p = (char *)koMalloc((int)(n + 1), "koStringLarge");
    p[0] = 0;
    return p + 1;
}

/* koStrAlloc for a byte count of any width. */
char *allocSize(size_t n) {
    if (mode != 1) {
        if (mode == 0) init();
        if (mode == 2) {
            if (n > (size_t)0x7fffffff) koStrTooLong();
            return (char *)koMalloc((int)n, "koString");
        }
        if (mode == 3) return n <= 1 ? emptyString + 1 : largeString(n);
    }
    if (n > (size_t)kMaxSlotRequest) return largeString(n);
    if (n <= 1) return emptyString + 1;
    int a = (int)n + 1 < 4 ? 4 : (int)n + 1;
    char *slot;
    uintptr_t h = heads[a];
    if (h != 0 && a >= kPointerSlot) {
        /* The common case, kept short: reuse a pointer-linked slot. The next
         * slot of the list is fetched ahead: reading its link is otherwise
         * a cache miss of the next request of this size. */
        slot = (char *)h;
        memcpy(&heads[a], slot, sizeof(uintptr_t));
#if defined(__GNUC__) || defined(__clang__)
        if (heads[a] != 0) __builtin_prefetch((const void *)heads[a], 1);
#endif
    } else {
        slot = slotOf(a);
        if (slot == NULL) return largeString(n);
    }
    slot[0] = (char)a;
    return slot + 1;
}

} // namespace

extern "C" {

char *koStrAlloc(int n) {
    return allocSize(n < 0 ? 0 : (size_t)n);
}

void koStrFree(char *s) {
    if (mode != 1) {
        if (mode == 0) init();
        if (mode == 2) {
            if (s != NULL) koFree(s);
            return;
        }
    }
    if (s == NULL) return;
    if (mode == 3) {
        if (s[-1] == 0) koFree(s - 1); /* only long strings exist yet */
        return;
    }
    char *slot = s - 1;
    unsigned b = (unsigned char)*slot;
    if (b >= (unsigned)kPointerSlot && b < (unsigned)kListCount) {
        /* The common case, kept short: a slot wide enough for a pointer. */
        memcpy(slot, &heads[b], sizeof(uintptr_t));
        heads[b] = (uintptr_t)slot;
        return;
    }
    if (b == 1) return;
    if (b == 0) {
        koFree(slot);
        return;
    }
    /* Only 4 to 63 are slot sizes; any other byte is not from this store and
     * is left alone rather than let it index past the lists. */
    if (b < 4 || b >= (unsigned)kListCount) return;
    pushSlot(slot, (int)b, 0);
}

char *koStrDup(const char *s) {
    if (s == NULL) return NULL;
    size_t n = strlen(s);
    char *r = allocSize(n + 1);
    memcpy(r, s, n + 1);
    return r;
}

char *koStrCat(const char *a, const char *b) {
    size_t m = strlen(a), k = strlen(b);
    char *r = allocSize(m + k + 1);
    memcpy(r, a, m);
    memcpy(r + m, b, k + 1);
    return r;
}

void koStrTooLong(void) {
    /* The allocator's sizes are ints: such a string cannot be had, which is
     * running out of memory in all but name. */
    koOutOfMemory(2);
    koErrAbort();
}

int koStrStoreMode(void) { return mode; }
int koStrStoreCurrentUsed(void) { return current != NULL ? current->used : 0; }
int koStrStoreBlockCount(void) { return (int)blockCount; }

int koStrStoreListLength(int a) {
    if (mode != 1 || a < 4 || a >= kListCount) return 0;
    int n = 0;
    for (uintptr_t h = heads[a]; h != 0; n++) {
        const char *slot;
        if (a >= kPointerSlot) {
            slot = (const char *)h;
            memcpy(&h, slot, sizeof h);
        } else {
            slot = decode((uint32_t)h);
            uint32_t next;
            memcpy(&next, slot, sizeof next);
            h = next;
        }
    }
    return n;
}

} // extern "C"
