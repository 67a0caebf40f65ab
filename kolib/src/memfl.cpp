/* Free lists: fixed-size blocks of up to 160 bytes, carved from large chunks of
 * the typed allocator and recycled per 8-byte size class. */
#include "kolib/memory.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "kolib/strings.h"

namespace {

const int kLargestClass = 160;
const int kClassCount = kLargestClass / 8 + 1; /* indexed by class / 8; 0 unused */
const int kDefaultChunk = 32000;

/* The free lists' state, set up on first use. */
struct FlState {
    int initialised;
    int poolOn; /* off until initialised: an early koMemFlFree goes to koFree */
    int chunkSize;
    void **classHeads;
    /* The current chunk: next byte not handed out and the bytes left after it. */
    char *position;
    int remaining;
};
FlState fl;

/* KO_BLOCKSIZE as a decimal number. Unset, not a number, out of range or
 * below the largest class: the default. Others are rounded down to a multiple
 * of 8, so that a chunk splits into whole classes and its rest is one. */
int readChunkSize(void) {
    const char *text = koGetEnv("KO_BLOCKSIZE");
    if (text == NULL) return kDefaultChunk;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < kLargestClass || v > INT_MAX) return kDefaultChunk;
    return (int)(v & ~7L);
}

void initialise(void) {
    fl.initialised = 1;
    if (koGetEnv("KO_MEMDBG") != NULL || koGetEnv("KO_MEMFLDISABLE") != NULL ||
        koGetEnv("KO_PURIFY") != NULL)
        return;
    fl.chunkSize = readChunkSize();
    fl.classHeads =
        static_cast<void **>(koCalloc(kClassCount, (int)sizeof(void *), "koMemFlMemBlock"));
    fl.poolOn = 1;
}

/* The class of a request: 8 for 0, otherwise n rounded up to a multiple of 8.
 * Sizes whose rounding would not fit in an int keep their own value; they are
 * never pooled. */
int classOf(int n) {
    if (n <= 0) return n == 0 ? 8 : n;
    if (n > INT_MAX - 7) return n;
    return (n + 7) & ~7;
}

void *popBlock(int index) {
    void *b = fl.classHeads[index];
    memcpy(&fl.classHeads[index], b, sizeof(void *));
    return b;
}

void pushBlock(int index, void *b) {
    memcpy(b, &fl.classHeads[index], sizeof(void *));
    fl.classHeads[index] = b;
}

}  // namespace

extern "C" {

void *koMemFlAlloc(int size, const char *type) {
    if (!fl.initialised) initialise();
    int c = classOf(size);
    /* Negative sizes go to koMalloc too, which reports them. */
    if (!fl.poolOn || size < 0 || c > kLargestClass) return koMalloc(c, type);
    int index = c / 8;
    if (fl.classHeads[index] != NULL) return popBlock(index);
    if (fl.remaining < c) {
        /* The rest is a multiple of 8 below c, so it is one whole class. */
        if (fl.remaining > 0) pushBlock(fl.remaining / 8, fl.position);
        fl.position = static_cast<char *>(koMalloc(fl.chunkSize, "koMemFlBlock"));
        fl.remaining = fl.chunkSize;
    }
    void *b = fl.position;
    fl.position += c;
    fl.remaining -= c;
    return b;
}

void koMemFlFree(void *block, int size) {
    int c = classOf(size);
    if (!fl.poolOn || size < 0 || c > kLargestClass) {
        koFree(block);
        return;
    }
    /* A null block would empty its list and lose the blocks on it. */
    if (block == NULL) return;
    pushBlock(c / 8, block);
}

}  // extern "C"
