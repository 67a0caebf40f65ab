/* Hash tables: separate chaining over caller-given key functions, growing
 * into a larger odd slot count when growth parameters are set. */
#include "kolib/hash.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

/* Where SSE2 and the compiler's bit scan are there, koHashString reads a
 * string in whole rows of 16 bytes and finds its end in them: a row may reach
 * past the end (never past the page), which the address sanitizer would
 * report as an overflow and valgrind's memcheck as undefined bytes. Those get
 * strlen first and reads within the string. */
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#  define HASH_ROWS 1
#  if defined(__SANITIZE_ADDRESS__)
#    undef HASH_ROWS
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#      undef HASH_ROWS
#    endif
#  endif
#endif
#ifdef HASH_ROWS
#  if defined(__has_include)
#    if __has_include(<valgrind/valgrind.h>)
#      include <valgrind/valgrind.h>
#      define HASH_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#    endif
#  endif
#endif
#ifndef HASH_UNDER_VALGRIND
#  define HASH_UNDER_VALGRIND() 0
#endif

#include "kolib/memory.h"
#include "kolib/strings.h"

/* Asks for the line at p ahead of its use; nothing where the compiler has no
 * way to say so. A prefetch never faults, whatever the address. */
#if defined(__GNUC__) || defined(__clang__)
#  define HASH_PREFETCH(p) __builtin_prefetch((const void *)(p))
#else
#  define HASH_PREFETCH(p) ((void)0)
#endif

namespace {

/* The largest slot count growth asks for; keeps the slot array within the
 * allocator's int byte count. */
const uint32_t kMaxGrowSlots = 0x7fffffff / sizeof(koHashEntry *) - 64;

koHashEntry **newSlots(uint32_t count) {
    return (koHashEntry **)koCalloc((int)count, (int)sizeof(koHashEntry *), "Hash Slots");
}

uint32_t chainOf(const koHash *t, const void *key) {
    return t->hash(key) % t->slotCount;
}

/* Accepts n when no d in 2..r divides it, with r = floor(sqrt(n)) below 1024
 * and 31 from there on: a primality test for small counts, a cheap filter of
 * small factors for large ones. */
bool sizeAccepted(uint32_t n) {
    uint32_t r;
    if (n < 1024) {
        r = (uint32_t)sqrt((double)n);
        while (r * r > n) r--;
        while ((r + 1) * (r + 1) <= n) r++;
    } else {
        r = 31;
    }
    for (uint32_t d = 2; d <= r; d++)
        if (n % d == 0) return false;
    return true;
}

void growthCheck(koHash *t) {
    const koHashGrowth *g = t->growth;
    if (!((double)t->entryCount > g->threshold * (double)t->slotCount)) return;
    double want = (double)t->entryCount * g->factor;
    /* Truncation of a value outside the slot range is undefined: clamp. */
    uint32_t target;
    if (!(want > 0)) target = 0;
    else if (want >= (double)kMaxGrowSlots) target = kMaxGrowSlots;
    else target = (uint32_t)want;
    if (target % 2 == 0) target++;
    while (!sizeAccepted(target)) target += 2;
    koHashResize(t, target);
}

/* True for koStrEqual, given as its C function or as the C++ overload on
 * untyped keys. */
bool isStrEqual(koHashCompareFunc f) {
    int (*plain)(const char *, const char *) = koStrEqual;
    int (*untyped)(const void *, const void *) = koStrEqual;
    return f == untyped || f == reinterpret_cast<koHashCompareFunc>(plain);
}

/* Shift of the i-th byte of a string in koHashString: (7 x i) mod 16. */
const unsigned char kShifts[16] = {0, 7, 14, 5, 12, 3, 10, 1, 8, 15, 6, 13, 4, 11, 2, 9};

#if defined(__SSE2__)
/* The string hash of a string of len bytes, 16 or more, sixteen bytes at a
 * time. Byte i is shifted by (7 x i) mod 16, which depends only on i mod 16:
 * so the bytes are summed per column of 16-byte rows, and each column sum is
 * shifted once. 16-bit column sums hold 257 rows of 255; they are weighed and
 * folded into 32-bit lanes every 256 rows. Sums wrap at 32 bits as the plain
 * loop does. */

/* Powers of two of the shifts, twice, so that a tail row that starts in the
 * middle of a column cycle finds its weights at an offset. */
const unsigned short kWeights[32] = {
    1 << 0,  1 << 7, 1 << 14, 1 << 5,  1 << 12, 1 << 3,  1 << 10, 1 << 1,  1 << 8, 1 << 15, 1 << 6,
    1 << 13, 1 << 4, 1 << 11, 1 << 2,  1 << 9,  1 << 0,  1 << 7,  1 << 14, 1 << 5, 1 << 12, 1 << 3,
    1 << 10, 1 << 1, 1 << 8,  1 << 15, 1 << 6,  1 << 13, 1 << 4,  1 << 11, 1 << 2, 1 << 9,
};

/* Column sums lo (columns 0-7) and hi (8-15), each times its weight from w,
 * as four 32-bit partial sums. */
__m128i weigh(__m128i lo, __m128i hi, const unsigned short *w) {
    __m128i wl = _mm_loadu_si128((const __m128i *)w);
    __m128i wh = _mm_loadu_si128((const __m128i *)(w + 8));
    /* 16 x 16 -> 32-bit products from their low and high halves. */
    __m128i pl = _mm_mullo_epi16(lo, wl), ph = _mm_mulhi_epu16(lo, wl);
    __m128i ql = _mm_mullo_epi16(hi, wh), qh = _mm_mulhi_epu16(hi, wh);
    __m128i a = _mm_add_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpackhi_epi16(pl, ph));
    __m128i b = _mm_add_epi32(_mm_unpacklo_epi16(ql, qh), _mm_unpackhi_epi16(ql, qh));
    return _mm_add_epi32(a, b);
}

uint32_t hashColumns(const unsigned char *s, size_t len) {
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    const unsigned char *p = s;
    for (size_t rows = len / 16; rows > 0;) {
        size_t run = rows > 256 ? 256 : rows;
        rows -= run;
        __m128i lo = zero, hi = zero;
        for (; run > 0; run--, p += 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)p);
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        total = _mm_add_epi32(total, weigh(lo, hi, kWeights));
    }
    size_t rest = len % 16;
    if (rest != 0) {
        /* The last 16 bytes of the string, of which the last `rest` are not
         * summed yet: byte t of them lies in column (rest + t) mod 16. */
        __m128i v = _mm_loadu_si128((const __m128i *)(s + len - 16));
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        v = _mm_and_si128(v, _mm_cmpgt_epi8(index, _mm_set1_epi8((char)(15 - rest))));
        total = _mm_add_epi32(
            total, weigh(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero), kWeights + rest));
    }
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4e));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xb1));
    return (uint32_t)_mm_cvtsi128_si32(total);
}
#endif

#ifdef HASH_ROWS
/* The string hash in rows of 16 bytes read from the start, each row looked
 * at for the end of the string, so that no separate pass finds the length.
 * Column sums of up to 128 rows fit in signed 16-bit lanes and are weighed
 * by one multiply-add per half; the weight 2^15 of column 9 does not fit
 * there, so that column is weighed by -2^15 and 2^16 times its sum added
 * (wrapping, as the plain loop does). A row that would cross into the next
 * page is not read whole: its bytes are summed one by one. */
const short kRowWeights[16] = {
    1 << 0, 1 << 7, 1 << 14, 1 << 5,  1 << 12, 1 << 3,  1 << 10, 1 << 1,
    1 << 8, -32768, 1 << 6,  1 << 13, 1 << 4,  1 << 11, 1 << 2,  1 << 9,
};

/* Adds the weighed column sums lo (columns 0-7) and hi (8-15) to total and
 * extra. */
inline void weighRows(__m128i lo, __m128i hi, __m128i *total, uint32_t *extra) {
    __m128i wl = _mm_loadu_si128((const __m128i *)kRowWeights);
    __m128i wh = _mm_loadu_si128((const __m128i *)(kRowWeights + 8));
    *total = _mm_add_epi32(*total, _mm_add_epi32(_mm_madd_epi16(lo, wl), _mm_madd_epi16(hi, wh)));
    *extra += (uint32_t)_mm_extract_epi16(hi, 1) << 16;
}

uint32_t hashRows(const unsigned char *s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i total = zero;
    uint32_t extra = 0; /* column 9's correction, and bytes summed one by one */
    const unsigned char *p = s;
    for (bool ended = false; !ended;) {
        __m128i lo = zero, hi = zero;
        int run = 0;
        for (; run < 128 && !ended; run++, p += 16) {
            if (((uintptr_t)p & 4095) > 4096 - 16) break;
            __m128i v = _mm_loadu_si128((const __m128i *)p);
            int ends = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
            if (ends != 0) {
                /* Only the bytes before the end count. */
                v = _mm_and_si128(v,
                                  _mm_cmplt_epi8(index, _mm_set1_epi8((char)__builtin_ctz(ends))));
                ended = true;
            }
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        weighRows(lo, hi, &total, &extra);
        if (ended || run == 128) continue;
        /* The row that crosses into the next page, byte by byte (it starts
         * in column 0). */
        for (int j = 0; j < 16 && !ended; j++) {
            if (p[j] == 0) ended = true;
            else extra += (uint32_t)p[j] << kShifts[j];
        }
        p += 16;
    }
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4e));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xb1));
    return (uint32_t)_mm_cvtsi128_si32(total) + extra;
}
#endif

}  // namespace

extern "C" {

koHash *koHashCreate(uint32_t slotCount, koHashFunc hash, koHashCompareFunc compare,
                     koHashKeyCopyFunc keyCopy, koHashKeyFreeFunc keyFree) {
    /* A table without chains cannot place a key. */
    if (slotCount == 0) slotCount = 1;
    if (slotCount > kMaxGrowSlots) slotCount = kMaxGrowSlots;
    koHash *t = (koHash *)koMemFlAlloc((int)sizeof(koHash), "Hash Table");
    t->hash = hash;
    t->compare = compare;
    t->keyCopy = keyCopy;
    t->keyFree = keyFree;
    t->missing = 0;
    t->slotCount = slotCount;
    t->entryCount = 0;
    t->growth = NULL;
    t->slots = (koHashEntry **)koMalloc((int)(slotCount * sizeof(koHashEntry *)), "Hash Slots");
    memset(t->slots, 0, slotCount * sizeof(koHashEntry *));
    return t;
}

void koHashSetGrowth(koHash *table, double threshold, double factor) {
    if (table->growth == NULL)
        table->growth = (koHashGrowth *)koMalloc((int)sizeof(koHashGrowth), "Hash Dynamic Info");
    table->growth->threshold = threshold;
    table->growth->factor = factor;
    growthCheck(table);
}

void koHashSetMissing(koHash *table, intptr_t value) {
    table->missing = value;
}

intptr_t koHashInsert(koHash *table, const void *key, intptr_t value) {
    koHashEntry **head = &table->slots[chainOf(table, key)];
    intptr_t result = table->missing;
    koHashEntry *e = *head;
    while (e != NULL && !table->compare(e->key, key)) e = e->next;
    if (e != NULL) {
        /* Copy first: a key copy that returns its argument may hand back the
         * very key already stored, which must then survive. */
        void *copy = table->keyCopy(key);
        if (copy != e->key) table->keyFree(e->key);
        e->key = copy;
        result = e->value;
        e->value = value;
    } else {
        e = (koHashEntry *)koMemFlAlloc((int)sizeof(koHashEntry), "Hash Entry");
        e->key = table->keyCopy(key);
        e->value = value;
        e->next = *head;
        *head = e;
        table->entryCount++;
    }
    if (table->growth != NULL) growthCheck(table);
    return result;
}

intptr_t koHashLookup(koHash *table, const void *key) {
    if (table->hash == koHashString && isStrEqual(table->compare)) {
        /* The common string table: the same steps without the calls
         * through pointers. The next entry is asked for while this one's key
         * is compared, so that a chain of several costs one wait for memory
         * per entry, not two. */
        const char *k = (const char *)key;
        for (koHashEntry *e = table->slots[koHashString(k) % table->slotCount]; e != NULL;
             e = e->next) {
            HASH_PREFETCH(e->next);
            const char *stored = (const char *)e->key;
            if (stored == k || (stored != NULL && k != NULL && strcmp(stored, k) == 0))
                return e->value;
        }
        return table->missing;
    }
    for (koHashEntry *e = table->slots[chainOf(table, key)]; e != NULL; e = e->next)
        if (table->compare(e->key, key)) return e->value;
    return table->missing;
}

intptr_t koHashRemove(koHash *table, const void *key) {
    for (koHashEntry **link = &table->slots[chainOf(table, key)]; *link != NULL;
         link = &(*link)->next) {
        koHashEntry *e = *link;
        if (!table->compare(e->key, key)) continue;
        *link = e->next;
        intptr_t value = e->value;
        table->keyFree(e->key);
        koMemFlFree(e, (int)sizeof(koHashEntry));
        table->entryCount--;
        return value;
    }
    return table->missing;
}

void koHashClear(koHash *table, koHashValueFunc valueFn) {
    for (uint32_t i = 0; i < table->slotCount; i++) {
        while (table->slots[i] != NULL) {
            koHashEntry *e = table->slots[i];
            table->slots[i] = e->next;
            table->entryCount--;
            table->keyFree(e->key);
            if (valueFn != NULL) valueFn(e->value);
            koMemFlFree(e, (int)sizeof(koHashEntry));
        }
    }
    table->entryCount = 0;
}

void koHashDestroy(koHash *table, koHashValueFunc valueFn) {
    if (table == NULL) return;
    koHashClear(table, valueFn);
    koFree(table->slots);
    if (table->growth != NULL) koFree(table->growth);
    koMemFlFree(table, (int)sizeof(koHash));
}

void koHashResize(koHash *table, uint32_t slotCount) {
    uint32_t m = slotCount == 0 ? table->slotCount : slotCount;
    if (m > kMaxGrowSlots) m = kMaxGrowSlots;
    koHashEntry **fresh = newSlots(m);
    koHashEntry **old = table->slots;
    uint32_t oldCount = table->slotCount;
    table->slots = fresh;
    table->slotCount = m;
    for (uint32_t i = 0; i < oldCount; i++) {
        while (old[i] != NULL) {
            koHashEntry *e = old[i];
            old[i] = e->next;
            koHashEntry **head = &fresh[chainOf(table, e->key)];
            e->next = *head;
            *head = e;
        }
    }
    koFree(old);
}

/* ---- key functions ---- */

uint32_t koHashString(const void *s) {
    if (s == NULL) return 0;
    const unsigned char *p = (const unsigned char *)s;
#ifdef HASH_ROWS
    static const bool rows = !HASH_UNDER_VALGRIND();
    if (rows) return hashRows(p);
#endif
#if defined(__SSE2__)
    size_t len = strlen((const char *)p);
    if (len >= 16) return hashColumns(p, len);
#endif
    /* Byte by byte, sixteen shifts that repeat: short strings, and builds
     * without SSE2. */
    uint32_t sum = 0;
    for (;; p += 16) {
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC unroll 16
#endif
        for (int j = 0; j < 16; j++) {
            if (p[j] == 0) return sum;
            sum += (uint32_t)p[j] << kShifts[j];
        }
    }
}

void *koHashStrCopy(const void *key) {
    return koStrDup((const char *)key);
}

void koHashStrFree(void *key) {
    if (key != NULL) koStrFree((char *)key);
}

void *koHashIdentity(const void *key) {
    return (void *)key;
}

}  // extern "C"
