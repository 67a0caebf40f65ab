// Formatter memory: 64-bit argument records and library-owned buffers are
// released, and a koSprintf started while another one grows its buffers
// leaves the outer call's text intact.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "platform/platform.h"
#include "support/platform_override.h"
#include "support/try_frame.h"

namespace {

std::vector<std::string> *reportLines;
void collect(const char *line) {
    reportLines->push_back(line);
}

bool reportsUnfreed() {
    std::vector<std::string> lines;
    reportLines = &lines;
    koMemReport(collect);
    for (const std::string &l : lines)
        if (l == "koMemWATCH: unfreed") return true;
    return false;
}

// Watch lines go to koErrStream; the test reads them back from a file.
struct CaptureErrors {
    FILE *file = tmpfile();
    FILE *saved = koErrStream;
    CaptureErrors() { koErrStream = file; }
    ~CaptureErrors() {
        koErrStream = saved;
        fclose(file);
    }
    int count(const char *what) {
        fflush(file);
        rewind(file);
        char line[512];
        int n = 0;
        while (fgets(line, sizeof line, file))
            if (strstr(line, what)) n++;
        return n;
    }
};

TEST(FormatMemory, SixtyFourBitRecordsAreReleased) {
    CaptureErrors capture;
    EXPECT_STREQ(koSprintf("%Ld %Lx", (int64_t)-3, (int64_t)255), "-3 ff");  // 2 records
    // one record per position, however many directives use it
    EXPECT_STREQ(koSprintf("%2$Ld %1$Ld %2$Lx", (int64_t)1, (int64_t)16), "16 1 10");  // 2
    char buf[4];
    EXPECT_EQ(koSnprintf(buf, sizeof buf, "%1$Ld|%1$Ld", (int64_t)12345), -1);  // 1
    EXPECT_STREQ(buf, "123");
    // a bad format found after a record was read (position 2 left out)
    EXPECT_EQ(support::Catching([] {
                  koSprintf("%1$Ld %3$Ld", (int64_t)1, (int64_t)2, (int64_t)3);
              }).number,  // 1
              1600);
    EXPECT_EQ(capture.count("koMemWATCH: malloc, 8 "), 6);
    EXPECT_EQ(capture.count("koMemWATCH: free, 8 "), 6);
    EXPECT_FALSE(reportsUnfreed());
}

TEST(FormatMemory, BuffersAreReleasedAtExit) {
    CaptureErrors capture;
    std::string big(100000, 'b');
    EXPECT_EQ(std::string(koSprintf("%s", big.c_str())), big);  // work and result buffers
    EXPECT_EQ(strlen(koSprintf("%.2000f", 1.0)), 2002u);        // conversion buffer
    std::string longFormat = std::string(3000, 'f') + "%d";
    EXPECT_EQ(std::string(koSprintf(longFormat.c_str(), 7)),
              std::string(3000, 'f') + "7");  // scan scratch
    EXPECT_GT(capture.count("koMemWATCH: malloc"), 0);
    EXPECT_TRUE(reportsUnfreed());
    koExitHandlersRun();
    EXPECT_FALSE(reportsUnfreed());
    // the buffers come back on the next use
    EXPECT_STREQ(koSprintf("%s|%.600f", "again", 0.0),
                 ("again|0." + std::string(600, '0')).c_str());
}

// ---------------------------------------------------------------------------
// A koSprintf called from the system allocator while the formatter grows one
// of its buffers (as an allocation trace written through the formatter would).

int hookDepth;
std::vector<std::string> *nestedTexts;

void nestedCall() {
    if (hookDepth >= 2) return;
    hookDepth++;
    // long enough that the nested call must allocate in turn
    std::string arg(700, (char)('0' + hookDepth));
    const char *t = koSprintf("nested %d %s", hookDepth, arg.c_str());
    nestedTexts->push_back(t);
    hookDepth--;
}

void *hookMalloc(size_t n) {
    nestedCall();
    return koSysDefault.malloc(n);
}

void *hookRealloc(void *p, size_t n) {
    nestedCall();
    return koSysDefault.realloc(p, n);
}

TEST(FormatNesting, SprintfInsideABufferGrowth) {
    std::vector<std::string> texts;
    nestedTexts = &texts;
    const char *prev = koSprintf("previous %d", 1);
    std::string prevCopy = prev;
    std::string big(3 << 20, 'x');  // larger than any earlier text: the buffers grow
    const char *out;
    {
        support::PlatformOverride m(&koPlatform::malloc, hookMalloc);
        support::PlatformOverride r(&koPlatform::realloc, hookRealloc);
        out = koSprintf("%s|%s|%s", prev, big.c_str(), prev);
    }
    EXPECT_EQ(std::string(out), prevCopy + "|" + big + "|" + prevCopy);
    ASSERT_FALSE(texts.empty());
    for (const std::string &t : texts) {
        char level = t[7];
        EXPECT_TRUE(t == std::string("nested 1 ") + std::string(700, '1') ||
                    t == std::string("nested 2 ") + std::string(700, '2'))
            << t.substr(0, 20) << " level " << level;
    }
}

// A nested conversion too long for the stack while the conversion buffer
// grows, with an allocator that hands the nested call the very address the
// growth gave up: the nested call's block and the conversion buffer must
// still be told apart, so that neither is lost or released too early.
void *givenUp;      // the block the growth moved away from
void *reusedBlock;  // that block, once handed to the nested call
void *grown;        // the conversion buffer's new block
bool inGrowth;
bool reusedFreed, grownFreed;

void *reuseMalloc(size_t n) {
    if (inGrowth && givenUp && malloc_usable_size(givenUp) >= n) {
        reusedBlock = givenUp;  // still allocated: our realloc kept it
        givenUp = nullptr;
        return reusedBlock;
    }
    return koSysDefault.malloc(n);
}

void *moveRealloc(void *p, size_t n) {
    if (inGrowth || !p || grown) return koSysDefault.realloc(p, n);
    void *q = koSysDefault.malloc(n);
    size_t old = malloc_usable_size(p);
    memcpy(q, p, old < n ? old : n);
    givenUp = p;
    grown = q;
    inGrowth = true;
    std::string nested = koSprintf("%.600f", 1.0);  // 602 characters
    inGrowth = false;
    EXPECT_EQ(nested, "1." + std::string(600, '0'));
    return q;
}

void noteFree(void *p) {
    if (p && p == reusedBlock) reusedFreed = true;
    if (p && p == grown) grownFreed = true;
    koSysDefault.free(p);
}

TEST(FormatNesting, ConversionInsideTheConversionBufferGrowth) {
    koSprintf("%.700f", 1.0);  // the conversion buffer exists
    std::string out;
    {
        support::PlatformOverride m(&koPlatform::malloc, reuseMalloc);
        support::PlatformOverride r(&koPlatform::realloc, moveRealloc);
        support::PlatformOverride f(&koPlatform::free, noteFree);
        // larger than any conversion before: the conversion buffer must grow
        out = koSprintf("%.100000f", 1.0);
    }
    EXPECT_EQ(out, "1." + std::string(100000, '0'));
    ASSERT_NE(reusedBlock, nullptr) << "the nested call did not take the address given up";
    EXPECT_TRUE(reusedFreed) << "the nested call's block was not released";
    EXPECT_FALSE(grownFreed) << "the conversion buffer was released while in use";
    // the conversion buffer is still the formatter's own
    EXPECT_EQ(std::string(koSprintf("%.100000f", 2.0)), "2." + std::string(100000, '0'));
}

}  // namespace
