/* String store: short strings in slots of shared 4080-byte blocks with their
 * slot size in the byte before the text, long strings one by one, and one
 * shared empty string. */
#include "kolib/strings.h"

#include <stdint.h>
#include <string.h>

/* Short lengths are found by vector compares where SSE2 is there, except
 * under the address sanitizer (see stringLength). */
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#  define STR_SCAN 1
#  if defined(__SANITIZE_ADDRESS__)
#    undef STR_SCAN
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#      undef STR_SCAN
#    endif
#  endif
#endif
#ifdef STR_SCAN
#  include <emmintrin.h>
#  if defined(__has_include)
#    if __has_include(<valgrind/valgrind.h>)
#      include <valgrind/valgrind.h>
#      define STR_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#    endif
#  endif
#endif
#ifndef STR_UNDER_VALGRIND
#  define STR_UNDER_VALGRIND() 0
#endif

#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "strstore_int.h"

/* The rare cases live out of line, so that the common ones stay a few
 * instructions without a stack frame. */
#if defined(__GNUC__) || defined(__clang__)
#  define STR_COLD __attribute__((noinline, cold))
#  define STR_NOINLINE __attribute__((noinline))
#else
#  define STR_COLD
#  define STR_NOINLINE
#endif

namespace {

const int kBlockData = 4080;    /* data bytes of a block */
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
 * bytes. A slot as wide as a pointer holds the pointer itself. Narrower slots
 * (4 to 7 bytes on a 64-bit build) hold a 32-bit link in one of two forms:
 *  - by distance, while all string blocks lie within 2 GB of one another (as
 *    they do when they come from one heap): the link is the next slot's
 *    address minus the slot's own, 0 ends the list, and the list head is the
 *    first slot's address, as for wide slots. Linking and unlinking then take
 *    no look-up.
 *  - by block, from the moment a block lies farther away (all narrow lists
 *    are rewritten then): the link and the head are codes, the block number
 *    in the high 20 bits and the offset in the block's data in the low 12.
 *    Block numbers start at 1, so code 0 is the end of a list. A released
 *    slot finds its block number in the page map below.
 * The 20 bits allow kMaxBlocks blocks (about 4 GB of short strings), after
 * which short strings are allocated as long ones. */
const int kCodeShift = 12;
const uint32_t kMaxBlocks = (1u << (32 - kCodeShift)) - 1;
const int kPointerSlot = (int)sizeof(uintptr_t); /* smallest slot holding a pointer */
const bool kCodedSlots = kPointerSlot > 4;       /* some slots hold codes */

/* ---- finding the block of a released narrow slot ----
 * Only a slot too narrow for a pointer needs its block number, and only when
 * it is released. The page map gives it at once: a hash table from the 4 KB
 * page of an address to the blocks whose data touch that page. Data ranges
 * of two blocks are at least 8 bytes apart, so a page meets at most two of
 * them, and a block's 4080 data bytes meet at most two pages. */
const int kPageShift = 12;

struct PageEntry {
    uintptr_t page; /* page number + 1; 0 marks a free entry */
    uint32_t no[2]; /* blocks touching the page, 0 for none */
};

/* The store's state. */
struct Store {
    /* 0 uninitialised, 1 slots on, 2 off, 3 slots being set up: a string
     * asked for meanwhile (say by an error report of the allocator) is a
     * long one. */
    int mode;
    /* Short lengths may be found by reading whole vectors (not under
     * valgrind); set at initialisation. */
    bool scan;

    /* Heads of the free lists: pointers, except for narrow slots linked by
     * block, whose heads are codes. */
    uintptr_t *heads;
    /* Narrow slots are linked by block (else by distance). */
    bool byBlock;
    /* The data of every block lies in [low, high). */
    uintptr_t low, high;

    StrBlock *current;
    uint32_t currentNo;

    /* Blocks by number (index 0 unused). */
    StrBlock **blocks;
    uint32_t blockCount;
    uint32_t blockCapacity;

    /* The page map of the narrow slots. */
    PageEntry *pageMap;
    uint32_t pageMapMask; /* capacity - 1; the capacity is a power of two */
    uint32_t pageMapUsed;

    /* The shared empty string: its size byte 1, then "". Writable, so that
     * a buffer of capacity 0 may write its terminator. */
    char emptyString[2];
};
Store store = {0, false, NULL, false, 0, 0, NULL, 0, NULL, 0, 0, NULL, 0, 0, {1, 0}};

uint32_t pageHash(uintptr_t page) {
    uint64_t h = (uint64_t)page * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(h >> 32);
}

/* The entry of page, or the free entry where it belongs. */
PageEntry *pageSlot(PageEntry *map, uint32_t mask, uintptr_t page) {
    for (uint32_t i = pageHash(page) & mask;; i = (i + 1) & mask)
        if (map[i].page == page + 1 || map[i].page == 0) return &map[i];
}

void pageAdd(uintptr_t page, uint32_t no) {
    if ((store.pageMapUsed + 1) * 2 > store.pageMapMask + 1) {
        /* Keep the table at most half full. Its size stays far below the
         * int byte count of the allocator: two pages per block at most. */
        uint32_t cap = store.pageMap == NULL ? 64 : (store.pageMapMask + 1) * 2;
        PageEntry *map = (PageEntry *)koCalloc((int)cap, (int)sizeof(PageEntry), "koStrBlockTbl");
        PageEntry *old = store.pageMap;
        uint32_t oldMask = store.pageMapMask;
        for (uint32_t i = 0; old != NULL && i <= oldMask; i++)
            if (old[i].page != 0) *pageSlot(map, cap - 1, old[i].page - 1) = old[i];
        store.pageMap = map;
        store.pageMapMask = cap - 1;
        if (old != NULL) koFree(old);
    }
    PageEntry *e = pageSlot(store.pageMap, store.pageMapMask, page);
    if (e->page == 0) {
        e->page = page + 1;
        store.pageMapUsed++;
    }
    e->no[e->no[0] == 0 ? 0 : 1] = no;
}

bool inBlock(const char *p, uint32_t no) {
    uintptr_t d = (uintptr_t)store.blocks[no]->data;
    return (uintptr_t)p - d < (uintptr_t)kBlockData;
}

/* Number of the block whose data holds p; 0 when no block does. */
uint32_t blockOf(const char *p) {
    uintptr_t page = (uintptr_t)p >> kPageShift;
    const PageEntry *e = pageSlot(store.pageMap, store.pageMapMask, page);
    for (int k = 0; k < 2; k++)
        if (e->no[k] != 0 && inBlock(p, e->no[k])) return e->no[k];
    return 0;
}

uint32_t codeOf(const char *slot, uint32_t no) {
    return (no << kCodeShift) | (uint32_t)(slot - store.blocks[no]->data);
}

char *decode(uint32_t code) {
    return store.blocks[code >> kCodeShift]->data + (code & ((1u << kCodeShift) - 1));
}

/* The slot after slot on the narrow list of size a, in the current form;
 * null at the end. */
char *nextNarrow(const char *slot) {
    uint32_t link;
    memcpy(&link, slot, sizeof link);
    if (link == 0) return NULL;
    if (store.byBlock) return decode(link);
    return (char *)((uintptr_t)slot + (uintptr_t)(intptr_t)(int32_t)link);
}

/* Rewrites every narrow list into links by block (byBlock) or by distance.
 * A slot that lies in no block is not from this store: it is dropped. */
void relink(bool byBlock) {
    if (!kCodedSlots || store.byBlock == byBlock) return;
    for (unsigned a = 4; a < (unsigned)kPointerSlot; a++) {
        uintptr_t h = store.heads[a];
        char *slot = h == 0 ? NULL : store.byBlock ? decode((uint32_t)h) : (char *)h;
        char *prev = NULL;
        store.heads[a] = 0;
        while (slot != NULL) {
            char *next = nextNarrow(slot); /* read before the link is rewritten */
            uint32_t no = blockOf(slot);
            if (no != 0) {
                uint32_t link = 0;
                memcpy(slot, &link, sizeof link);
                uintptr_t ref = byBlock ? codeOf(slot, no) : (uintptr_t)slot;
                if (prev == NULL) {
                    store.heads[a] = ref;
                } else {
                    link = byBlock ? (uint32_t)ref : (uint32_t)((uintptr_t)slot - (uintptr_t)prev);
                    memcpy(prev, &link, sizeof link);
                }
                prev = slot;
            }
            slot = next;
        }
    }
    store.byBlock = byBlock;
}

bool newBlock() {
    if (store.blockCount >= kMaxBlocks) return false;
    if (store.blockCount + 1 >= store.blockCapacity) {
        uint32_t cap = store.blockCapacity == 0 ? 64 : store.blockCapacity * 2;
        if (cap > kMaxBlocks + 1) cap = kMaxBlocks + 1;
        store.blocks = (StrBlock **)koRealloc(store.blocks, (int)(cap * sizeof *store.blocks),
                                              "koStrBlockTbl");
        store.blockCapacity = cap;
    }
    StrBlock *b = (StrBlock *)koMalloc((int)sizeof(StrBlock), "StrBlock");
    b->used = 0;
    b->previous = store.currentNo;
    uint32_t no = ++store.blockCount;
    store.blocks[no] = b;
    if (kCodedSlots) {
        uintptr_t first = (uintptr_t)b->data >> kPageShift;
        uintptr_t last = ((uintptr_t)b->data + kBlockData - 1) >> kPageShift;
        pageAdd(first, no);
        if (last != first) pageAdd(last, no);
        uintptr_t start = (uintptr_t)b->data, end = start + kBlockData;
        if (no == 1 || start < store.low) store.low = start;
        if (no == 1 || end > store.high) store.high = end;
        if (!store.byBlock && store.high - store.low > (uintptr_t)INT32_MAX) relink(true);
    }
    store.current = b;
    store.currentNo = no;
    return true;
}

/* Puts a narrow slot (size a, below kPointerSlot) of block no at the front of
 * its list. */
void pushCoded(char *slot, unsigned a, uint32_t no) {
    uint32_t next = (uint32_t)store.heads[a];
    memcpy(slot, &next, sizeof next);
    store.heads[a] = codeOf(slot, no);
}

/* Puts a narrow slot (size a) at the front of its list, linked by distance. */
inline void pushNear(char *slot, unsigned a) {
    uintptr_t old = store.heads[a];
    uint32_t link = old == 0 ? 0 : (uint32_t)(old - (uintptr_t)slot);
    memcpy(slot, &link, sizeof link);
    store.heads[a] = (uintptr_t)slot;
}

/* Puts slot (size a) of block no at the front of its list (no is used only
 * for a narrow slot linked by block). */
void pushSlot(char *slot, unsigned a, uint32_t no) {
    if (a >= (unsigned)kPointerSlot) {
        memcpy(slot, &store.heads[a], sizeof(uintptr_t));
        store.heads[a] = (uintptr_t)slot;
    } else if (store.byBlock) {
        pushCoded(slot, a, no);
    } else {
        pushNear(slot, a);
    }
}

/* Takes the first slot off the list of size a; null when it is empty. */
inline char *popSlot(unsigned a) {
    uintptr_t h = store.heads[a];
    if (h == 0) return NULL;
    char *slot;
    if (a >= (unsigned)kPointerSlot) {
        slot = (char *)h;
        memcpy(&store.heads[a], slot, sizeof(uintptr_t));
    } else if (!store.byBlock) {
        slot = (char *)h;
        uint32_t link;
        memcpy(&link, slot, sizeof link);
        store.heads[a] = link == 0 ? 0 : h + (uintptr_t)(intptr_t)(int32_t)link;
    } else {
        slot = decode((uint32_t)h);
        uint32_t next;
        memcpy(&next, slot, sizeof next);
        store.heads[a] = next;
    }
    return slot;
}

/* A slot of a bytes carved from the current block (the rest of a block too
 * small for it becomes a free slot of its own size). Null when no block can
 * be added. */
char *carveSlot(unsigned a) {
    if (store.current->used + (int)a > kBlockData) {
        int r = kBlockData - store.current->used;
        if (r >= 4)
            pushSlot(store.current->data + store.current->used, (unsigned)r, store.currentNo);
        /* The rest is handed out now, even when no new block can be had. */
        store.current->used = kBlockData;
        if (!newBlock()) return NULL;
    }
    char *slot = store.current->data + store.current->used;
    store.current->used += (int)a;
    return slot;
}

void init() {
    if (store.mode != 0) return;
    store.scan = !STR_UNDER_VALGRIND();
    bool off = koGetEnv("KO_STRDISABLE") != NULL || koGetEnv("KO_PURIFY") != NULL;
    if (off) {
        store.mode = 2;
    } else {
        store.mode = 3;
        store.heads = (uintptr_t *)koCalloc(kListCount, (int)sizeof(uintptr_t), "koStrFreeLst");
        newBlock();
        store.mode = 1;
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

/* Slot size of a request of 2 to 62 bytes: the request and its size byte, at
 * least 4. */
inline unsigned slotSize(size_t n) {
    return n < 3 ? 4u : (unsigned)n + 1;
}

/* koStrAlloc for a byte count of any width, every case but a reused slot. */
STR_COLD char *allocSize(size_t n) {
    if (store.mode != 1) {
        if (store.mode == 0) init();
        if (store.mode == 2) {
            if (n > (size_t)0x7fffffff) koStrTooLong();
            return (char *)koMalloc((int)n, "koString");
        }
        if (store.mode == 3) return n <= 1 ? store.emptyString + 1 : largeString(n);
    }
    if (n > (size_t)kMaxSlotRequest) return largeString(n);
    if (n <= 1) return store.emptyString + 1;
    unsigned a = slotSize(n);
    char *slot = popSlot(a);
    if (slot == NULL) slot = carveSlot(a);
    if (slot == NULL) return largeString(n);
    slot[0] = (char)a;
    return slot + 1;
}

/* The string of a request of 2 to 62 bytes with the slot allocator on: a
 * reused slot inline, the rest through allocSize. */
inline char *shortString(size_t n) {
    unsigned a = slotSize(n);
    char *slot = popSlot(a);
    if (slot == NULL) return allocSize(n);
    slot[0] = (char)a;
    return slot + 1;
}

/* Length of a string that ends within its first 64 bytes; kNoLength for a
 * longer one, or where the bytes are not read in whole vectors. Most strings
 * koStrDup copies are that short: their end is found by four vector
 * compares, without the branches on the length that strlen takes (and
 * mispredicts as often as lengths vary). The 64 bytes read lie within the
 * page of the first one, so the reads never fault; the bytes past the end
 * are not used. The address sanitizer would report them as overflows and
 * valgrind's memcheck as undefined: there, strlen. */
const size_t kNoLength = (size_t)-1;

inline size_t shortLength(const char *s) {
#ifdef STR_SCAN
    if (!store.scan) return strlen(s);
    if (((uintptr_t)s & 4095) > 4096 - 64) return kNoLength;
    const __m128i zero = _mm_setzero_si128();
    const __m128i *p = (const __m128i *)s;
    uint64_t m0 = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), zero));
    uint64_t m1 = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 1), zero));
    uint64_t m2 = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), zero));
    uint64_t m3 = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 3), zero));
    uint64_t zeros = m0 | m1 << 16 | m2 << 32 | m3 << 48;
    return zeros != 0 ? (size_t)__builtin_ctzll(zeros) : kNoLength;
#else
    return strlen(s);
#endif
}

/* Copies n bytes, 2 to 62, as a few overlapping word moves: the lengths of
 * short strings vary too much for a byte loop and are too short to be worth
 * a call. From 16 bytes on, four 16-byte moves at 0, mid, low and n - 16
 * cover every n up to 64 without a branch on it (mid and low fall back to
 * n - 16 and 0 when n is 32 or less). */
inline void copyShort(char *d, const char *s, size_t n) {
    if (n >= 16) {
        size_t mid = n > 32 ? 16 : n - 16;
        size_t low = n > 32 ? n - 32 : 0;
        char a[16], b[16], c[16], e[16];
        memcpy(a, s, 16);
        memcpy(b, s + mid, 16);
        memcpy(c, s + low, 16);
        memcpy(e, s + n - 16, 16);
        memcpy(d, a, 16);
        memcpy(d + mid, b, 16);
        memcpy(d + low, c, 16);
        memcpy(d + n - 16, e, 16);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + n - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + n - 4, &b, 4);
    } else {
        uint16_t a, b;
        memcpy(&a, s, 2);
        memcpy(&b, s + n - 2, 2);
        memcpy(d, &a, 2);
        memcpy(d + n - 2, &b, 2);
    }
}

/* koStrDup of a string that is long, empty, or needs a new slot, and of
 * every string while the slot allocator is off. */
STR_COLD char *dupOther(const char *s) {
    size_t n = strlen(s) + 1;
    char *r = allocSize(n);
    memcpy(r, s, n);
    return r;
}

/* Release of a narrow slot linked by block: its block comes from the page
 * map. A slot that lies in no block is not from this store and is left
 * alone. */
STR_NOINLINE void freeCoded(char *slot, unsigned a) {
    uint32_t no = blockOf(slot);
    if (no != 0) pushCoded(slot, a, no);
}

/* Release of a narrow slot. Linked by distance, a slot outside the range of
 * the blocks is not from this store (nor could its distance be kept) and is
 * left alone. */
inline void freeNarrow(char *slot, unsigned a) {
    if (store.byBlock) freeCoded(slot, a);
    else if ((uintptr_t)slot - store.low < store.high - store.low) pushNear(slot, a);
}

/* koStrFree of everything but a slot of the store. */
STR_COLD void freeSlow(char *s) {
    if (store.mode != 1) {
        if (store.mode == 0) init();
        if (store.mode == 2) {
            if (s != NULL) koFree(s);
            return;
        }
    }
    if (s == NULL) return;
    char *slot = s - 1;
    unsigned b = (unsigned char)*slot;
    if (store.mode == 3) {
        if (b == 0) koFree(slot); /* only long strings exist yet */
        return;
    }
    if (b == 0) {
        koFree(slot);
    } else if (b >= 4 && b < (unsigned)kListCount) {
        if (b >= (unsigned)kPointerSlot) pushSlot(slot, b, 0);
        else freeNarrow(slot, b);
    }
    /* 1 is the shared empty string; 2, 3 and 64 up are no slot sizes: such
     * a byte is not from this store and is left alone rather than let it
     * index past the lists. */
}

}  // namespace

extern "C" {

char *koStrAlloc(int n) {
    if (store.mode == 1 && (unsigned)n - 2 <= (unsigned)(kMaxSlotRequest - 2))
        return shortString((size_t)n);
    return allocSize(n < 0 ? 0 : (size_t)n);
}

void koStrFree(char *s) {
    if (store.mode == 1 && s != NULL) {
        char *slot = s - 1;
        unsigned b = (unsigned char)*slot;
        if (b - (unsigned)kPointerSlot < (unsigned)(kListCount - kPointerSlot)) {
            memcpy(slot, &store.heads[b], sizeof(uintptr_t));
            store.heads[b] = (uintptr_t)slot;
            return;
        }
        if (kCodedSlots && b - 4u < (unsigned)kPointerSlot - 4u) {
            freeNarrow(slot, b);
            return;
        }
    }
    freeSlow(s);
}

char *koStrDup(const char *s) {
    if (s == NULL) return NULL;
    /* A short string into a slot off a list calls nothing (and so needs no
     * stack frame); every other case is dupOther. */
    size_t n = shortLength(s) + 1;
    if (store.mode != 1 || n - 2 > (size_t)(kMaxSlotRequest - 2)) return dupOther(s);
    unsigned a = slotSize(n);
    char *slot = popSlot(a);
    if (slot == NULL) return dupOther(s);
    slot[0] = (char)a;
    copyShort(slot + 1, s, n);
    return slot + 1;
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

int koStrStoreMode(void) {
    return store.mode;
}
int koStrStoreCurrentUsed(void) {
    return store.current != NULL ? store.current->used : 0;
}
int koStrStoreBlockCount(void) {
    return (int)store.blockCount;
}

int koStrStoreListLength(int a) {
    if (store.mode != 1 || a < 4 || a >= kListCount) return 0;
    int n = 0;
    uintptr_t h = store.heads[a];
    if (a >= kPointerSlot) {
        for (; h != 0; n++) memcpy(&h, (const char *)h, sizeof h);
        return n;
    }
    if (h == 0) return 0;
    for (const char *slot = store.byBlock ? decode((uint32_t)h) : (char *)h; slot != NULL; n++)
        slot = nextNarrow(slot);
    return n;
}

int koStrStoreLinkByBlock(int on) {
    if (store.mode != 1 || !kCodedSlots) return 0;
    if (!on && store.high - store.low > (uintptr_t)INT32_MAX) return 0;
    relink(on != 0);
    return 1;
}

}  // extern "C"
