// Typed allocator and raw layer: system sizes, retry and out-of-memory path,
// debug guards and reports, the watch, and the modes chosen by the environment.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/hash.h"
#include "kolib/memory.h"
#include "kolib/strings.h"
#include "memory_int.h"
#include "platform/platform.h"
#include "support/alloc_failure.h"
#include "support/platform_override.h"

namespace {

bool envSet(const char *name) {
    const char *v = getenv(name);
    return v != nullptr && *v != '\0';
}

bool debugExpected() {
    return envSet("KO_MEMDBG") && !envSet("KO_PURIFY");
}

size_t rawSize(size_t n) {
    return ((n + 7) & ~size_t(7)) + 16;
}

const uint32_t kGuard[2] = {0x0F5AA5F0u, 0x6C3B5283u};

unsigned char guardByte(size_t i) {
    unsigned char b[8];
    memcpy(b, kGuard, 8);
    return b[i % 8];
}

// ---- recording system allocator ----------------------------------------

struct SysLog {
    std::vector<size_t> mallocs;
    std::vector<size_t> reallocs;
    std::vector<void *> frees;
    std::map<void *, size_t> sizes;           // live system blocks
    std::map<void *, std::string> lastBytes;  // contents at release
};
SysLog *gLog;

void *recMalloc(size_t n) {
    void *p = koSysDefault.malloc(n);
    if (gLog) {
        gLog->mallocs.push_back(n);
        gLog->sizes[p] = n;
    }
    return p;
}
void *recRealloc(void *p, size_t n) {
    if (gLog) gLog->sizes.erase(p);
    void *q = koSysDefault.realloc(p, n);
    if (gLog) {
        gLog->reallocs.push_back(n);
        gLog->sizes[q] = n;
    }
    return q;
}
void recFree(void *p) {
    if (gLog) {
        gLog->frees.push_back(p);
        auto it = gLog->sizes.find(p);
        if (it != gLog->sizes.end()) {
            gLog->lastBytes[p] = std::string(static_cast<char *>(p), it->second);
            gLog->sizes.erase(it);
        }
    }
    koSysDefault.free(p);
}

// Records every call of the system allocator while it lives.
class SysRecorder {
public:
    SysRecorder() { gLog = &log; }
    ~SysRecorder() { gLog = nullptr; }
    SysLog log;

private:
    support::PlatformOverride<void *(*)(size_t)> malloc_{&koPlatform::malloc, recMalloc};
    support::PlatformOverride<void *(*)(void *, size_t)> realloc_{&koPlatform::realloc, recRealloc};
    support::PlatformOverride<void (*)(void *)> free_{&koPlatform::free, recFree};
};

// ---- report lines and koErrPrintf output --------------------------------

std::vector<std::string> *gLines;
void collectLine(const char *line) {
    gLines->push_back(line);
}

std::vector<std::string> reportLines() {
    std::vector<std::string> lines;
    gLines = &lines;
    koMemReport(collectLine);
    gLines = nullptr;
    return lines;
}

// Sends koErrPrintf to a temporary file while it lives; text() reads it back.
class ErrCapture {
public:
    ErrCapture() : file_(tmpfile()), saved_(koErrStream) { koErrStream = file_; }
    ~ErrCapture() {
        koErrStream = saved_;
        fclose(file_);
    }
    std::string text() {
        fflush(file_);
        long end = ftell(file_);
        std::string s(static_cast<size_t>(end), '\0');
        rewind(file_);
        size_t got = fread(&s[0], 1, s.size(), file_);
        s.resize(got);
        fseek(file_, 0, SEEK_END);
        return s;
    }

private:
    FILE *file_;
    FILE *saved_;
};

// ---- what a dying process wrote -----------------------------------------

// Death-test expectations as ECMAScript regular expressions, which read the
// same on every platform: gtest's own are POSIX expressions on Linux and a
// simple form without groups or alternatives on Windows. "[\s\S]" is any
// character, line ends included.
class OutputMatcher : public testing::MatcherInterface<const std::string &> {
public:
    explicit OutputMatcher(std::string pattern) : pattern_(std::move(pattern)) {}
    bool MatchAndExplain(const std::string &output, testing::MatchResultListener *) const override {
        return std::regex_search(output, std::regex(pattern_));
    }
    void DescribeTo(std::ostream *os) const override {
        *os << "matches the regular expression \"" << pattern_ << "\"";
    }
    void DescribeNegationTo(std::ostream *os) const override {
        *os << "does not match \"" << pattern_ << "\"";
    }

private:
    std::string pattern_;
};

testing::Matcher<const std::string &> Output(const std::string &pattern) {
    return testing::MakeMatcher(new OutputMatcher(pattern));
}

// A Windows death test runs the test again in a new process, whose blocks lie
// elsewhere than the parent's: the dying statement first names the address it
// hands over (as the report writes addresses), and the expectation refers back
// to it with \1.
void announce(const void *p) {
    fprintf(stderr, "releasing %lX\n", (unsigned long)(uintptr_t)p);
}
const char kAnnounced[] = "^releasing ([0-9A-F]+)\n";

std::string regexEscape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

std::string hexWord(uint32_t w) {
    char buf[16];
    snprintf(buf, sizeof buf, "%lx", (unsigned long)w);
    return buf;
}

// ---- failing system allocator -------------------------------------------

// Requests of this size fail `failures` times (every time when -1); every
// other request goes to the system, so the error path itself can allocate.
const size_t kFailSize = 7777777;
support::AllocFailure *gFailing;  // the one in use, for the purge that frees memory

std::vector<int> gAttempts;
int recordingHook(int attempt) {
    gAttempts.push_back(attempt);
    return 1;
}

class FailingSystem : public support::AllocFailure {
public:
    explicit FailingSystem(int failures)
        : support::AllocFailure(support::kSystemAlloc, {1, failures, kFailSize}) {
        gFailing = this;
    }
    ~FailingSystem() { gFailing = nullptr; }
};

}  // namespace

// ==========================================================================
// Raw layer
// ==========================================================================

TEST(MemoryRaw, ZeroSizesAskTheSystemForOneByte) {
    SysRecorder rec;
    void *a = koSysMalloc(0);
    void *b = koSysCalloc(0, 4);
    void *c = koSysCalloc(3, 0);
    void *d = koSysCalloc(0, 0);
    void *e = koSysRealloc(nullptr, 0);
    void *f = koSysRealloc(koSysMalloc(10), 0);
    EXPECT_EQ(rec.log.mallocs, (std::vector<size_t>{1, 4, 3, 1, 1, 10}));
    EXPECT_EQ(rec.log.reallocs, (std::vector<size_t>{1}));
    for (void *p : {a, b, c, d, e, f}) ASSERT_NE(p, nullptr);
    EXPECT_NE(a, d);
    for (void *p : {a, b, c, d, e, f}) koSysFree(p);
    size_t freed = rec.log.frees.size();
    koSysFree(nullptr);
    EXPECT_EQ(rec.log.frees.size(), freed);
}

TEST(MemoryRaw, CallocClearsEveryByte) {
    for (size_t n : {1u, 7u, 64u, 1000u}) {
        unsigned char *p = static_cast<unsigned char *>(koSysCalloc(n, 3));
        for (size_t i = 0; i < n * 3; i++) ASSERT_EQ(p[i], 0) << n << " at " << i;
        koSysFree(p);
    }
}

// Each raw allocating operation retries after calling the hook with 0, 1, 2...
TEST(MemoryRaw, RetryLoopCallsHookWithAttemptNumbers) {
    struct Case {
        const char *op;
        int failures;
    };
    for (Case c : {Case{"malloc", 1}, Case{"malloc", 3}, Case{"calloc", 2}, Case{"realloc", 4}}) {
        SCOPED_TRACE(c.op);
        gAttempts.clear();
        koOutOfMemoryFn saved = koOutOfMemoryHook;
        koOutOfMemoryHook = recordingHook;
        char *p;
        {
            FailingSystem fail(c.failures);
            if (strcmp(c.op, "malloc") == 0) {
                p = static_cast<char *>(koSysMalloc(kFailSize));
            } else if (strcmp(c.op, "calloc") == 0) {
                p = static_cast<char *>(koSysCalloc(1, kFailSize));
                EXPECT_EQ(p[kFailSize - 1], 0);
            } else {
                char *old = static_cast<char *>(koSysMalloc(4));
                memcpy(old, "abc", 4);
                p = static_cast<char *>(koSysRealloc(old, kFailSize));
                EXPECT_STREQ(p, "abc");
            }
        }
        koOutOfMemoryHook = saved;
        ASSERT_NE(p, nullptr);
        std::vector<int> expected;
        for (int i = 0; i < c.failures; i++) expected.push_back(i);
        EXPECT_EQ(gAttempts, expected);
        koSysFree(p);
    }
}

// ==========================================================================
// Out of memory
// ==========================================================================

namespace {
// Purge routines stay registered for the process: each acts only while its
// bit is set.
enum { kArmAB = 1, kArmFails = 2, kArmFrees = 4 };
int gPurgeArmed;
void purgeA() {
    if (gPurgeArmed & kArmAB) fputs("purge A\n", stderr);
}
void purgeB() {
    if (gPurgeArmed & kArmAB) fputs("purge B\n", stderr);
}
// Releasing memory: the failing request can succeed afterwards.
void purgeThatFrees() {
    if ((gPurgeArmed & kArmFrees) && gFailing != nullptr) gFailing->Stop();
}
// Runs out of memory itself.
void purgeThatFails() {
    if (!(gPurgeArmed & kArmFails)) return;
    fputs("purge F\n", stderr);
    koSysMalloc(kFailSize);
}
}  // namespace

// Runs in the normal mode (neither KO_MEMDBG nor KO_PURIFY).
class MemoryOutOfMemory : public testing::Test {};

// Attempts 0 and 1 purge (newest routine first); the third failure prints the
// report (empty in normal mode) and "Out of memory." and ends with status 3.
TEST_F(MemoryOutOfMemory, TwoPurgesThenReportAndStatus3) {
    koPurgeRoutineAdd(purgeA);
    koPurgeRoutineAdd(purgeB);
    EXPECT_EXIT(
        {
            gPurgeArmed = kArmAB;
            FailingSystem fail(-1);
            koMalloc((int)kFailSize, "MemTestHuge");
        },
        testing::ExitedWithCode(3), "^purge B\npurge A\npurge B\npurge A\nOut of memory\\.\n");
}

TEST_F(MemoryOutOfMemory, FailureInsidePurgeGivesUpAtOnce) {
    koPurgeRoutineAdd(purgeThatFails);
    EXPECT_EXIT(
        {
            gPurgeArmed = kArmFails;
            FailingSystem fail(-1);
            koSysMalloc(kFailSize);
        },
        testing::ExitedWithCode(3), "^purge F\nOut of memory\\.\n");
}

TEST_F(MemoryOutOfMemory, PurgeThatReleasesMemoryLetsTheRetrySucceed) {
    koPurgeRoutineAdd(purgeThatFrees);
    gPurgeArmed = kArmFrees;
    void *p;
    {
        FailingSystem fail(-1);
        p = koSysRealloc(nullptr, kFailSize);
    }
    gPurgeArmed = 0;
    ASSERT_NE(p, nullptr);
    koSysFree(p);
}

// ==========================================================================
// Modes
// ==========================================================================

// Debug mode only with a non-empty KO_MEMDBG and no KO_PURIFY; it shows in the
// size of the system block behind a typed request.
TEST(MemoryMode, FollowsEnvironment) {
    SysRecorder rec;
    char *p = static_cast<char *>(koMalloc(5, "MemTestMode"));
    if (debugExpected()) {
        ASSERT_EQ(rec.log.sizes.count(p - 8), 1u);
        EXPECT_EQ(rec.log.sizes[p - 8], rawSize(5));
    } else {
        ASSERT_EQ(rec.log.sizes.count(p), 1u);
        EXPECT_EQ(rec.log.sizes[p], 5u);
    }
    koFree(p);
}

TEST(MemoryTyped, NegativeSizeIsAnInternalError) {
    koErrLogEnabled = 0;
    EXPECT_EXIT(koMalloc(-1, "MemTestBad"), testing::ExitedWithCode(3),
                "Invalid allocation size -1 for type MemTestBad");
    EXPECT_EXIT(koCalloc(4, -2, "MemTestBad"), testing::ExitedWithCode(3),
                "Invalid allocation size -2 for type MemTestBad");
    EXPECT_EXIT(koRealloc(nullptr, -3, "MemTestBad"), testing::ExitedWithCode(3),
                "Invalid allocation size -3 for type MemTestBad");
}

// ==========================================================================
// Normal mode: the typed layer is the raw layer
// ==========================================================================

// Runs without KO_MEMDBG and KO_PURIFY (also with KO_MEMDBG set empty).
class MemoryNormal : public testing::Test {};

TEST_F(MemoryNormal, TypedCallsAreSystemCalls) {
    SysRecorder rec;
    void *a = koMalloc(0, "MemTestN");
    void *b = koMalloc(5, "MemTestN");
    unsigned char *c = static_cast<unsigned char *>(koCalloc(0, 4, "MemTestN"));
    unsigned char *d = static_cast<unsigned char *>(koCalloc(2, 3, "MemTestN"));
    void *e = koRealloc(nullptr, 7, "MemTestN");
    e = koRealloc(e, 0, "MemTestN");
    EXPECT_EQ(rec.log.mallocs, (std::vector<size_t>{1, 5, 4, 6, 7}));
    EXPECT_EQ(rec.log.reallocs, (std::vector<size_t>{1}));
    for (int i = 0; i < 4; i++) EXPECT_EQ(c[i], 0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(d[i], 0);
    EXPECT_NE(a, b);
    for (void *p : {a, b, (void *)c, (void *)d, e}) koFree(p);
    EXPECT_EQ(rec.log.frees.size(), 5u);
    koFree(nullptr);
    EXPECT_EQ(rec.log.frees.size(), 5u);
}

TEST_F(MemoryNormal, ReportPrintsNothing) {
    void *p = koMalloc(100, "MemTestN");
    EXPECT_TRUE(reportLines().empty());
    koFree(p);
}

// ==========================================================================
// Debug mode
// ==========================================================================

class MemoryDebug : public testing::Test {
protected:
    void SetUp() override {
        koErrLogEnabled = 0;  // the reports that end the process leave no log file
    }
};

// The system block is round8(n) + 16 bytes; koMalloc fills all of it with the
// pattern, koCalloc clears it; then both write the front guard and the back
// guard right after the caller's n bytes, aligned or not.
TEST_F(MemoryDebug, GuardLayout) {
    for (int n : {0, 1, 5, 8, 13, 64}) {
        SCOPED_TRACE(n);
        SysRecorder rec;
        unsigned char *p = static_cast<unsigned char *>(koMalloc(n, "MemTestGuard"));
        unsigned char *q = static_cast<unsigned char *>(koCalloc(1, n, "MemTestGuard"));
        size_t raw = rawSize((size_t)n);
        ASSERT_EQ(rec.log.sizes.count(p - 8), 1u);
        ASSERT_EQ(rec.log.sizes.count(q - 8), 1u);
        EXPECT_EQ(rec.log.sizes[p - 8], raw);
        EXPECT_EQ(rec.log.sizes[q - 8], raw);
        size_t back = 8 + (size_t)n;
        for (size_t i = 0; i < raw; i++) {
            bool inBack = i >= back && i < back + 8;
            unsigned char filled = inBack ? guardByte(i - back) : guardByte(i);
            unsigned char cleared = i < 8 ? guardByte(i) : inBack ? guardByte(i - back) : 0;
            EXPECT_EQ(p[(ptrdiff_t)i - 8], filled) << "malloc byte " << i;
            EXPECT_EQ(q[(ptrdiff_t)i - 8], cleared) << "calloc byte " << i;
        }
        koFree(p);
        koFree(q);
    }
}

// Freeing overwrites the first 8 x ceil((n + 9) / 8) bytes of the raw block
// with the pattern before the system gets it back.
TEST_F(MemoryDebug, FreePoisonsTheBlock) {
    for (int n : {0, 5, 7, 8, 20}) {
        SCOPED_TRACE(n);
        SysRecorder rec;
        char *p = static_cast<char *>(koCalloc(1, n, "MemTestPoison"));
        memset(p, 'x', (size_t)n);
        void *raw = p - 8;
        koFree(p);
        ASSERT_EQ(rec.log.lastBytes.count(raw), 1u);
        const std::string &bytes = rec.log.lastBytes[raw];
        size_t poisoned = 8 * (((size_t)n + 9 + 7) / 8);
        ASSERT_EQ(bytes.size(), rawSize((size_t)n));
        for (size_t i = 0; i < poisoned; i++) EXPECT_EQ((unsigned char)bytes[i], guardByte(i)) << i;
        // Past the poisoned bytes the block is as it was: the rest of the back
        // guard at 8 + n, then the cleared slack.
        size_t back = 8 + (size_t)n;
        for (size_t i = poisoned; i < bytes.size(); i++) {
            unsigned char was = i < back + 8 ? guardByte(i - back) : 0;
            EXPECT_EQ((unsigned char)bytes[i], was) << i;
        }
    }
}

TEST_F(MemoryDebug, ReallocKeepsContentsAndMovesTheBackGuard) {
    SysRecorder rec;
    char *p = static_cast<char *>(koMalloc(5, "MemTestRe"));
    memcpy(p, "abcde", 5);
    p = static_cast<char *>(koRealloc(p, 13, "MemTestRe"));
    ASSERT_EQ(rec.log.reallocs, (std::vector<size_t>{rawSize(13)}));
    EXPECT_EQ(memcmp(p, "abcde", 5), 0);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ((unsigned char)p[(ptrdiff_t)i - 8], guardByte(i));
        EXPECT_EQ((unsigned char)p[13 + i], guardByte(i));
    }
    p = static_cast<char *>(koRealloc(p, 2, "MemTestRe"));
    EXPECT_EQ(memcmp(p, "ab", 2), 0);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ((unsigned char)p[2 + i], guardByte(i));
    koFree(p);  // guards intact: no report
}

struct Violation {
    const char *name;
    int size;
    const char *data;  // written at the start of the block
    int offset;        // damaged byte, relative to the caller's pointer
    unsigned char value;
    const char *dump;  // expected ascii dump
};

void PrintTo(const Violation &v, std::ostream *os) {
    *os << v.name;
}

class MemoryDebugViolation : public MemoryDebug, public testing::WithParamInterface<Violation> {};

// A damaged guard is found at release: the two words found at each guard and
// the pattern, then the caller's first bytes in printable form; status 3.
TEST_P(MemoryDebugViolation, ReportAtRelease) {
    const Violation &v = GetParam();
    unsigned char *p = static_cast<unsigned char *>(koMalloc(v.size, "MemTestViolation"));
    memcpy(p, v.data, (size_t)v.size);
    uint32_t front[2], back[2];
    memcpy(front, kGuard, 8);
    memcpy(back, kGuard, 8);
    // The expected words: the pattern with the one damaged byte.
    if (v.offset < 0) reinterpret_cast<unsigned char *>(front)[8 + v.offset] = v.value;
    else reinterpret_cast<unsigned char *>(back)[v.offset - v.size] = v.value;
    p[v.offset] = v.value;
    std::string pattern = hexWord(kGuard[0]) + " " + hexWord(kGuard[1]);
    std::string expected =
        "\nError:  memory violation for type MemTestViolation, size=" + std::to_string(v.size) +
        ":\n" + "    First 2 longs: " + hexWord(front[0]) + " " + hexWord(front[1]) +
        " should be " + pattern + "\n" + "     Last 2 longs: " + hexWord(back[0]) + " " +
        hexWord(back[1]) + " should be " + pattern + "\n" +
        "    Ascii dump of first 75 bytes:\n    " + v.dump;
    // Nothing follows the dump but the termination banner.
    EXPECT_EXIT(koFree(p), testing::ExitedWithCode(3),
                Output("^" + regexEscape(expected) + "(Abnormal program termination\n)?$"));
    EXPECT_EXIT(koRealloc(p, 40, "MemTestViolation"), testing::ExitedWithCode(3),
                Output("^" + regexEscape(expected)));
    p[v.offset] = v.offset < 0 ? guardByte(8 + v.offset) : guardByte(v.offset - v.size);
    koFree(p);
}

const char kLong[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+";

INSTANTIATE_TEST_SUITE_P(
    Guards, MemoryDebugViolation,
    testing::Values(
        Violation{"OneBytePastFiveBytes", 5, "abcde", 5, 'X', "abcde"},
        Violation{"LastBackGuardByte", 5, "abcde", 12, 0, "abcde"},
        Violation{"ByteBeforeBlock", 5, "a\001b\177c", -1, 0, "a.b.c"},
        Violation{"FirstFrontGuardByte", 3, "\t~ ", -8, 0x41, ".~ "},
        Violation{"DumpStopsAt75", 80, kLong, 80, 'Z',
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#"}),
    [](const testing::TestParamInfo<Violation> &info) { return std::string(info.param.name); });

// The report of a release of the announced address that the allocator never
// handed out.
const std::string kUnallocated = std::string(kAnnounced) +
                                 "[\\s\\S]*koMem[\\s\\S]*"
                                 "Attempt to free unallocated space - \\1\n";

// The record of a freed block is gone, so a second release is refused.
TEST_F(MemoryDebug, DoubleFreeIsUnallocated) {
    void *p = koMalloc(16, "MemTestDouble");
    koFree(p);
    EXPECT_EXIT(
        {
            announce(p);
            koFree(p);
        },
        testing::ExitedWithCode(3), Output(kUnallocated));
}

TEST_F(MemoryDebug, NullAndForeignPointersAreUnallocated) {
    EXPECT_EXIT(koFree(nullptr), testing::ExitedWithCode(3),
                Output("koMem[\\s\\S]*Attempt to free unallocated space - 0\n"));
    static char foreign[32];
    EXPECT_EXIT(
        {
            announce(foreign + 8);
            koFree(foreign + 8);
        },
        testing::ExitedWithCode(3), Output(kUnallocated));
    void *sys = malloc(32);
    EXPECT_EXIT(
        {
            announce(sys);
            koRealloc(sys, 64, "MemTestForeign");
        },
        testing::ExitedWithCode(3), Output(kUnallocated));
    free(sys);
}

// Out of memory in debug mode: the two purges, then the statistics on standard
// output (here sent to standard error to keep the order), where the purge
// records show under their type, then "Out of memory." and status 3.
TEST_F(MemoryDebug, OutOfMemoryPrintsTheReportBeforeGivingUp) {
    std::string purgeLine =
        "       Purge Routine: +" + std::to_string(2 * 2 * sizeof(void *)) + " \\(";
    EXPECT_EXIT(
        {
            koPurgeRoutineAdd(purgeA);
            koPurgeRoutineAdd(purgeB);
            gPurgeArmed = kArmAB;
            fflush(stdout);
            dup2(2, 1);
            // Lines in the order written: the Windows runtime buffers
            // standard error when it is not a console.
            setvbuf(stderr, nullptr, _IONBF, 0);
            FailingSystem fail(-1);
            koSysMalloc(kFailSize);
        },
        testing::ExitedWithCode(3),
        Output("^purge B\npurge A\npurge B\npurge A\n"
               "Maximum memory usage=[0-9]+, current memory usage=[0-9]+\n"
               "(.*\n)*" +
               purgeLine +
               "[^\n]*\n(.*\n)*"
               "Out of memory\\.\n"));
}

// A debug block records its size in 32 bits: a larger count x size is refused.
TEST_F(MemoryDebug, CallocBeyondThirtyTwoBitsIsAnInternalError) {
    EXPECT_EXIT(koCalloc(65536, 32768, "MemTestHuge"), testing::ExitedWithCode(3),
                "Invalid allocation size 65536 x 32768 for type MemTestHuge");
}

// Statistics count what the caller asked for, per type by content; the
// bookkeeping records stay out of them.
TEST_F(MemoryDebug, StatisticsFollowLiveBlocks) {
    auto outstanding = [](const char *type) -> long {
        char prefix[64];
        snprintf(prefix, sizeof prefix, "%20s:", type);
        for (const std::string &l : reportLines())
            if (l.compare(0, strlen(prefix), prefix) == 0) return atol(l.c_str() + strlen(prefix));
        return 0;
    };
    auto usage = [](long *maximum, long *current) {
        std::vector<std::string> lines = reportLines();
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(sscanf(lines[0].c_str(), "Maximum memory usage=%ld, current memory usage=%ld",
                         maximum, current),
                  2)
            << lines[0];
    };
    long max0, cur0;
    usage(&max0, &cur0);
    static char copy[] = "MemTestStats";  // same characters, another pointer
    void *a = koMalloc(300, "MemTestStats");
    void *b = koCalloc(10, 7, copy);
    void *c = koMalloc(41, "MemTestStatsOther");
    EXPECT_EQ(outstanding("MemTestStats"), 370);
    EXPECT_EQ(outstanding("MemTestStatsOther"), 41);
    long max1, cur1;
    usage(&max1, &cur1);
    EXPECT_EQ(cur1, cur0 + 411);
    EXPECT_GE(max1, cur1);
    b = koRealloc(b, 20, "MemTestStatsOther");  // takes the new type
    EXPECT_EQ(outstanding("MemTestStats"), 300);
    EXPECT_EQ(outstanding("MemTestStatsOther"), 61);
    koFree(a);
    koFree(b);
    koFree(c);
    EXPECT_EQ(outstanding("MemTestStats"), 0);  // no line for a type without bytes
    long max2, cur2;
    usage(&max2, &cur2);
    EXPECT_EQ(cur2, cur0);
    EXPECT_EQ(max2, max1);
}

// Run first in a fresh debug process, so that these are the only blocks.
TEST(MemoryStatsFresh, PercentagesAndStarsInTableOrder) {
    void *t1 = koMalloc(30, "T1");
    void *t2 = koMalloc(20, "T2");
    void *u = koMalloc(10, nullptr);
    koFree(u);
    // 50 bytes in all: percentages of 50, and one star per byte (50 <= 100).
    std::vector<std::string> lines = reportLines();
    // The type table is walked by chain: koHashString("T1") % 101 = 94,
    // "T2" 20, "T3" 47.
    std::vector<std::string> want = {
        "Maximum memory usage=60, current memory usage=50",
        "                  T2:     20 (40%) " + std::string(20, '*'),
        "                  T1:     30 (60%) " + std::string(30, '*'),
    };
    EXPECT_EQ(lines, want);
    // 1060 bytes: one star per percent, truncated.
    void *t3 = koMalloc(1010, "T3");
    lines = reportLines();
    want = {
        "Maximum memory usage=1060, current memory usage=1060",
        "                  T2:     20 ( 1%) *",
        "                  T3:   1010 (95%) " + std::string(95, '*'),
        "                  T1:     30 ( 2%) **",
    };
    EXPECT_EQ(lines, want);
    koFree(t1);
    koFree(t2);
    koFree(t3);
    lines = reportLines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Maximum memory usage=1060, current memory usage=0"}));
}

// ==========================================================================
// Watch
// ==========================================================================

class MemoryWatch : public MemoryDebug {
protected:
    void SetUp() override {
        MemoryDebug::SetUp();
        koMemWatchCounterSet(0);
    }
};

TEST_F(MemoryWatch, LinesAndSequenceNumbers) {
    ErrCapture cap;
    static char name[] = "MemTestWatched";  // matched by content
    void *a = koMalloc(10, "MemTestWatched");
    void *b = koCalloc(2, 3, name);
    void *c = koMalloc(4, "MemTestOther");
    void *d = koRealloc(nullptr, 8, "MemTestWatched");
    void *e = koMalloc(1, nullptr);
    a = koRealloc(a, 20, "MemTestWatched");
    b = koRealloc(b, 7, "MemTestOther");  // watched to unwatched: still traced
    c = koRealloc(c, 9, "MemTestWatched");
    e = koRealloc(e, 2, nullptr);
    koFree(a);
    koFree(b);
    koFree(c);
    koFree(d);
    koFree(e);
    EXPECT_EQ(cap.text(),
              "koMemWATCH: malloc, 10 [1] bytes\n"
              "koMemWATCH: calloc, 6 [2] bytes\n"
              "koMemWATCH: malloc, 8 [3] bytes\n"
              "koMemWATCH: realloc, 10 [1] to 20 [4] bytes\n"
              "koMemWATCH: realloc, 6 [2] to 7 [0] bytes\n"
              "koMemWATCH: realloc, 4 [0] to 9 [5] bytes\n"
              "koMemWATCH: free, 20 [4] bytes\n"
              "koMemWATCH: free, 9 [5] bytes\n"
              "koMemWATCH: free, 8 [3] bytes\n");
}

TEST_F(MemoryWatch, CounterWrapsAfter2147483646) {
    koMemWatchCounterSet(2147483645);
    ErrCapture cap;
    void *a = koMalloc(1, "MemTestWatched");
    void *b = koMalloc(2, "MemTestWatched");
    b = koRealloc(b, 3, "MemTestWatched");
    koMemWatchCounterSet(2147483646);
    void *c = koMalloc(4, "MemTestWatched");
    koFree(a);
    koFree(b);
    koFree(c);
    EXPECT_EQ(cap.text(),
              "koMemWATCH: malloc, 1 [2147483646] bytes\n"
              "koMemWATCH: malloc, 2 [1] bytes\n"
              "koMemWATCH: realloc, 2 [1] to 3 [2] bytes\n"
              "koMemWATCH: malloc, 4 [1] bytes\n"
              "koMemWATCH: free, 1 [2147483646] bytes\n"
              "koMemWATCH: free, 3 [2] bytes\n"
              "koMemWATCH: free, 4 [1] bytes\n");
}

// The report ends with the sequence numbers of the watched blocks still live.
TEST_F(MemoryWatch, UnfreedListNamesLiveWatchedBlocks) {
    ErrCapture cap;
    void *a = koMalloc(10, "MemTestWatched");
    void *b = koMalloc(10, "MemTestWatched");
    void *c = koMalloc(10, "MemTestWatched");
    void *other = koMalloc(10, "MemTestOther");
    koFree(b);
    std::vector<std::string> lines = reportLines();
    auto at = std::find(lines.begin(), lines.end(), "koMemWATCH: unfreed");
    ASSERT_NE(at, lines.end());
    std::vector<std::string> unfreed(at + 1, lines.end());
    std::sort(unfreed.begin(), unfreed.end());
    EXPECT_EQ(unfreed, (std::vector<std::string>{"[1]", "[3]"}));
    koFree(a);
    koFree(c);
    lines = reportLines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "koMemWATCH: unfreed"), lines.end());
    koFree(other);
}

// Watching a type of the library: each table of 257 slots is one slot array.
TEST(MemoryWatchHashSlots, OneLinePerTableInOrder) {
    koMemWatchCounterSet(0);
    ErrCapture cap;
    koHash *t[3];
    for (koHash *&h : t)
        h = koHashCreate(257, koHashString, koStrEqual, koHashStrCopy, koHashStrFree);
    for (koHash *h : t) koHashDestroy(h, [](intptr_t) {});
    std::string n = std::to_string(257 * sizeof(void *));
    EXPECT_EQ(cap.text(), "koMemWATCH: malloc, " + n + " [1] bytes\n" + "koMemWATCH: malloc, " + n +
                              " [2] bytes\n" + "koMemWATCH: malloc, " + n + " [3] bytes\n" +
                              "koMemWATCH: free, " + n + " [1] bytes\n" + "koMemWATCH: free, " + n +
                              " [2] bytes\n" + "koMemWATCH: free, " + n + " [3] bytes\n");
}

// ==========================================================================
// Leak-checker mode
// ==========================================================================

TEST(MemoryPurify, PlainBlocksAndNoStatistics) {
    SysRecorder rec;
    void *p = koMalloc(5, "MemTestPurify");
    void *q = koCalloc(3, 3, "MemTestPurify");
    EXPECT_EQ(rec.log.mallocs, (std::vector<size_t>{5, 9}));
    EXPECT_TRUE(reportLines().empty());
    koFree(p);
    koFree(q);
    koFree(nullptr);  // plain mode ignores null
    EXPECT_EQ(rec.log.frees.size(), 2u);
}
