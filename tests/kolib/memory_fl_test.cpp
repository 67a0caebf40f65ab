// Free lists: size classes, recycling, the chunks and the settings that turn
// the pool off or size its chunks.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kolib/memory.h"
#include "platform/platform.h"
#include "support/platform_override.h"

namespace {

bool envSet(const char *name) {
    const char *v = getenv(name);
    return v != nullptr && *v != '\0';
}

bool poolExpected() {
    return !envSet("KO_MEMDBG") && !envSet("KO_PURIFY") && !envSet("KO_MEMFLDISABLE");
}

struct FlSysLog {
    std::vector<size_t> mallocs;
    std::map<void *, size_t> sizes;
    std::vector<void *> frees;
};
FlSysLog *gFlLog;

void *flMalloc(size_t n) {
    void *p = koSysDefault.malloc(n);
    if (gFlLog) {
        gFlLog->mallocs.push_back(n);
        gFlLog->sizes[p] = n;
    }
    return p;
}
void flFree(void *p) {
    if (gFlLog) gFlLog->frees.push_back(p);
    koSysDefault.free(p);
}

// Records the system allocations and releases while it lives.
class FlRecorder {
public:
    FlRecorder() { gFlLog = &log; }
    ~FlRecorder() { gFlLog = nullptr; }
    FlSysLog log;

private:
    support::PlatformOverride<void *(*)(size_t)> malloc_{&koPlatform::malloc, flMalloc};
    support::PlatformOverride<void (*)(void *)> free_{&koPlatform::free, flFree};
};

// Runs where the pool is on (no KO_MEMDBG, KO_PURIFY or KO_MEMFLDISABLE).
class MemFlPool : public testing::Test {};

}  // namespace

// A released block is the next one handed out for any size of its class,
// and never for a size of another class.
TEST_F(MemFlPool, ClassesOfEightBytes) {
    struct Case {
        int freedAs;
        int askedFor;
        bool same;
    };
    const Case cases[] = {
        {0, 8, true},     {0, 1, true},     {8, 0, true},      {12, 9, true},
        {12, 16, true},   {16, 12, true},   {12, 8, false},    {12, 17, false},
        {153, 160, true}, {160, 153, true}, {152, 153, false}, {24, 23, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.freedAs << " then " << c.askedFor);
        void *b = koMemFlAlloc(c.freedAs, "MemTestFl");
        koMemFlFree(b, c.freedAs);
        void *b2 = koMemFlAlloc(c.askedFor, "MemTestFl");
        EXPECT_EQ(b2 == b, c.same);
        koMemFlFree(b2, c.askedFor);
        if (!c.same) {
            void *again = koMemFlAlloc(c.freedAs, "MemTestFl");  // take b back off its list
            EXPECT_EQ(again, b);
            koMemFlFree(again, c.freedAs);
        }
    }
}

TEST_F(MemFlPool, ListsAreLastInFirstOut) {
    void *a = koMemFlAlloc(40, "MemTestFl");
    void *b = koMemFlAlloc(40, "MemTestFl");
    void *c = koMemFlAlloc(40, "MemTestFl");
    koMemFlFree(a, 40);
    koMemFlFree(c, 36);
    koMemFlFree(b, 33);
    EXPECT_EQ(koMemFlAlloc(35, "MemTestFl"), b);
    EXPECT_EQ(koMemFlAlloc(40, "MemTestFl"), c);
    EXPECT_EQ(koMemFlAlloc(34, "MemTestFl"), a);
    for (void *p : {a, b, c}) koMemFlFree(p, 40);
}

// Only the first word of a released block is the pool's.
TEST_F(MemFlPool, ReusedBlockKeepsAllButItsFirstWord) {
    unsigned char *b = static_cast<unsigned char *>(koMemFlAlloc(48, "MemTestFl"));
    for (int i = 0; i < 48; i++) b[i] = (unsigned char)(i + 1);
    koMemFlFree(b, 48);
    unsigned char *again = static_cast<unsigned char *>(koMemFlAlloc(48, "MemTestFl"));
    ASSERT_EQ(again, b);
    for (int i = (int)sizeof(void *); i < 48; i++) EXPECT_EQ(again[i], i + 1) << i;
    koMemFlFree(again, 48);
}

// 160 is the largest pooled class; above it the request is koMalloc of the
// rounded size and the release koFree.
TEST_F(MemFlPool, AboveOneHundredSixtyGoesToTheAllocator) {
    FlRecorder rec;
    void *pooled = koMemFlAlloc(160, "MemTestFl");
    for (size_t n : rec.log.mallocs) EXPECT_NE(n, 160u);  // at most a new chunk
    void *big = koMemFlAlloc(161, "MemTestFl");
    ASSERT_EQ(rec.log.sizes.count(big), 1u);
    EXPECT_EQ(rec.log.sizes[big], 168u);
    koMemFlFree(big, 161);
    EXPECT_EQ(rec.log.frees, (std::vector<void *>{big}));
    koMemFlFree(pooled, 160);
    EXPECT_EQ(rec.log.frees.size(), 1u);
}

TEST_F(MemFlPool, NullReleaseKeepsTheList) {
    void *a = koMemFlAlloc(64, "MemTestFl");
    koMemFlFree(a, 64);
    koMemFlFree(nullptr, 64);
    EXPECT_EQ(koMemFlAlloc(64, "MemTestFl"), a);
    koMemFlFree(a, 64);
}

// With the pool off every request is koMalloc of the class size under the
// caller's type, and every release koFree.
TEST(MemFlMode, FollowsEnvironment) {
    FlRecorder rec;
    char *b = static_cast<char *>(koMemFlAlloc(12, "MemTestFlMode"));
    if (poolExpected()) {
        for (size_t n : rec.log.mallocs) EXPECT_NE(n, 16u);  // carved, at most a new chunk
        koMemFlFree(b, 12);
        EXPECT_TRUE(rec.log.frees.empty());
        return;
    }
    bool debug = envSet("KO_MEMDBG") && !envSet("KO_PURIFY");
    char *raw = debug ? b - 8 : b;
    ASSERT_EQ(rec.log.sizes.count(raw), 1u);
    EXPECT_EQ(rec.log.sizes[raw], debug ? 32u : 16u);  // class 16, plus the guards in debug mode
    char *z = static_cast<char *>(koMemFlAlloc(0, "MemTestFlMode"));
    char *zraw = debug ? z - 8 : z;
    ASSERT_EQ(rec.log.sizes.count(zraw), 1u);
    EXPECT_EQ(rec.log.sizes[zraw], debug ? 24u : 8u);
    koMemFlFree(b, 12);
    koMemFlFree(z, 0);
    EXPECT_NE(std::find(rec.log.frees.begin(), rec.log.frees.end(), raw), rec.log.frees.end());
    EXPECT_NE(std::find(rec.log.frees.begin(), rec.log.frees.end(), zraw), rec.log.frees.end());
}

namespace {
std::vector<std::string> *gFlLines;
void flCollect(const char *line) {
    gFlLines->push_back(line);
}
}  // namespace

// In debug mode the statistics see pool requests under the caller's type.
TEST(MemFlMode, DebugStatisticsShowTheCallersType) {
    void *a = koMemFlAlloc(12, "MemTestFlTyped");
    void *b = koMemFlAlloc(161, "MemTestFlTyped");
    std::vector<std::string> lines;
    gFlLines = &lines;
    koMemReport(flCollect);
    gFlLines = nullptr;
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%20s:%7ld ", "MemTestFlTyped", 16L + 168L);
    bool found = false;
    for (const std::string &l : lines) found = found || l.compare(0, strlen(prefix), prefix) == 0;
    EXPECT_TRUE(found) << prefix;
    koMemFlFree(a, 12);
    koMemFlFree(b, 161);
}

// Run in a fresh process with MEMFL_TEST_CHUNK naming the chunk size that
// KO_BLOCKSIZE should give: the blocks of the first chunk are consecutive,
// the request that does not fit opens the next chunk, and the rest of the
// first chunk becomes a free block of its own class.
TEST(MemFlChunk, CarvingAndTheChunkChange) {
    const char *want = getenv("MEMFL_TEST_CHUNK");
    ASSERT_NE(want, nullptr) << "needs MEMFL_TEST_CHUNK";
    size_t chunk = (size_t)atol(want);
    const int c = 24;
    FlRecorder rec;

    // Before the first koMemFlAlloc the pool counts as off.
    void *early = koMalloc(c, "MemTestEarly");
    koMemFlFree(early, c);
    ASSERT_EQ(rec.log.frees, (std::vector<void *>{early}));

    size_t perChunk = chunk / c;
    size_t rest = chunk % c;
    if (chunk == 32000) {
        EXPECT_EQ(perChunk, 1333u);
        EXPECT_EQ(rest, 8u);
    }
    std::vector<char *> blocks;
    for (size_t i = 0; i < perChunk + 1; i++)
        blocks.push_back(static_cast<char *>(koMemFlAlloc(c, "MemTestChunk")));
    std::vector<size_t> chunkMallocs;
    for (size_t n : rec.log.mallocs)
        if (n == chunk) chunkMallocs.push_back(n);
    EXPECT_EQ(chunkMallocs.size(), 2u);
    char *first = blocks[0];
    ASSERT_EQ(rec.log.sizes.count(first), 1u);
    EXPECT_EQ(rec.log.sizes[first], chunk);
    for (size_t i = 1; i < perChunk; i++) ASSERT_EQ(blocks[i], first + i * c) << i;
    char *second = blocks[perChunk];
    ASSERT_EQ(rec.log.sizes.count(second), 1u);
    EXPECT_EQ(rec.log.sizes[second], chunk);
    if (rest > 0) {
        EXPECT_EQ(koMemFlAlloc((int)rest, "MemTestChunk"), first + perChunk * c);
    }
    // The next carving goes on in the second chunk.
    char *next = static_cast<char *>(koMemFlAlloc(c, "MemTestChunk"));
    EXPECT_EQ(next, second + c);
    blocks.push_back(next);
    for (char *b : blocks) koMemFlFree(b, c);
    if (rest > 0) koMemFlFree(first + perChunk * c, (int)rest);
}
