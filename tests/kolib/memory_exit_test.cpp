// Exit handlers: the registry on and off, pairs as keys, order numbers, and
// running the registered routines.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "kolib/exit.h"
#include "kolib/memory.h"
#include "platform/platform.h"
#include "support/platform_override.h"

namespace {

bool envSet(const char *name) {
    const char *v = getenv(name);
    return v != nullptr && *v != '\0';
}

// Each routine records its name and argument.
std::vector<std::pair<std::string, void *>> gCalls;
void routineF(void *arg) {
    gCalls.emplace_back("f", arg);
}
void routineG(void *arg) {
    gCalls.emplace_back("g", arg);
}
void routineH(void *arg) {
    gCalls.emplace_back("h", arg);
}
void routineK(void *arg) {
    gCalls.emplace_back("k", arg);
}
void routineM(void *arg) {
    gCalls.emplace_back("m", arg);
}

int gX, gY;
void *const X = &gX;
void *const Y = &gY;

size_t gMallocs;
void *countingMalloc(size_t n) {
    gMallocs++;
    return koSysDefault.malloc(n);
}

std::vector<std::string> *gExitLines;
void exitCollect(const char *line) {
    gExitLines->push_back(line);
}

// Outstanding bytes of a type in the debug statistics (0 without a line).
long outstanding(const char *type) {
    std::vector<std::string> lines;
    gExitLines = &lines;
    koMemReport(exitCollect);
    gExitLines = nullptr;
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%20s:", type);
    for (const std::string &l : lines)
        if (l.compare(0, strlen(prefix), prefix) == 0) return atol(l.c_str() + strlen(prefix));
    return 0;
}

// Runs where the registry is on (KO_MEMDBG or KO_PURIFY).
class ExitRegistryOn : public testing::Test {
protected:
    void SetUp() override {
        koExitHandlersRun();  // start from an empty registry
        gCalls.clear();
    }
};

}  // namespace

TEST(ExitRegistry, OffRegistersAndAllocatesNothing) {
    gCalls.clear();
    gMallocs = 0;
    {
        support::PlatformOverride counting(&koPlatform::malloc, countingMalloc);
        koExitHandlerAdd(routineF, X);
        koExitHandlerAdd(routineG, Y);
        koExitHandlerRemove(routineG, Y);
    }
    EXPECT_EQ(gMallocs, 0u);
    koExitHandlersRun();
    EXPECT_TRUE(gCalls.empty());
}

// A pair is one key: adding it twice keeps it once, so one removal drops it;
// the same routine with another argument, or another routine with the same
// argument, is another key. Each key is a "koExitHandler" block of
// three words, freed when its pair goes (debug statistics only).
TEST_F(ExitRegistryOn, PairsAreKeys) {
    bool stats = !envSet("KO_PURIFY");
    const long key = 3 * (long)sizeof(void *);
    koExitHandlerAdd(routineF, X);
    koExitHandlerAdd(routineF, X);
    if (stats) {
        EXPECT_EQ(outstanding("koExitHandler"), key);
    }
    koExitHandlerRemove(routineF, X);
    koExitHandlerRemove(routineH, X);  // absent: ignored
    if (stats) {
        EXPECT_EQ(outstanding("koExitHandler"), 0);
    }
    koExitHandlersRun();
    EXPECT_TRUE(gCalls.empty());

    koExitHandlerAdd(routineF, X);
    koExitHandlerAdd(routineF, Y);
    koExitHandlerAdd(routineG, X);
    koExitHandlerAdd(routineF, X);
    if (stats) {
        EXPECT_EQ(outstanding("koExitHandler"), 3 * key);
    }
    koExitHandlersRun();
    if (stats) {
        EXPECT_EQ(outstanding("koExitHandler"), 0);
    }
    std::vector<std::pair<std::string, void *>> calls = gCalls;
    std::sort(calls.begin(), calls.end());
    std::vector<std::pair<std::string, void *>> want = {{"f", X}, {"f", Y}, {"g", X}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want);
}

// Lowest order number first, routines without a number last; a later order
// number for a routine replaces the earlier one.
TEST_F(ExitRegistryOn, RunsByOrderNumber) {
    koOnExitSetOrder(routineF, 90);
    koOnExitSetOrder(routineG, 85);
    koOnExitSetOrder(routineK, 95);
    koOnExitSetOrder(routineK, 80);
    koOnExitSetOrder(routineM, -3);
    koExitHandlerAdd(routineH, Y);
    koExitHandlerAdd(routineF, X);
    koExitHandlerAdd(routineG, X);
    koExitHandlerAdd(routineK, X);
    koExitHandlerAdd(routineM, nullptr);
    koExitHandlersRun();
    std::vector<std::pair<std::string, void *>> want = {
        {"m", nullptr}, {"k", X}, {"g", X}, {"f", X}, {"h", Y}};
    EXPECT_EQ(gCalls, want);
}

// Replacing an order number frees the older key block.
TEST_F(ExitRegistryOn, ReplacedOrderFreesTheOlderKey) {
    long before = outstanding("koOnExitSetOrder");
    koOnExitSetOrder(routineH, 70);
    EXPECT_EQ(outstanding("koOnExitSetOrder"), before + (long)sizeof(void *));
    koOnExitSetOrder(routineH, 71);
    koOnExitSetOrder(routineH, 72);
    EXPECT_EQ(outstanding("koOnExitSetOrder"), before + (long)sizeof(void *));
}

namespace {
void routineAddsG(void *arg) {
    gCalls.emplace_back("adds g", arg);
    koExitHandlerAdd(routineG, arg);
    koExitHandlerRemove(routineAddsG, arg);  // already taken out: ignored
}
}  // namespace

// Running empties the registry first: pairs added while it runs wait for the
// next run, and a second run without new pairs calls nothing.
TEST_F(ExitRegistryOn, RunTakesThePairsOutFirst) {
    koExitHandlerAdd(routineAddsG, X);
    koExitHandlersRun();
    EXPECT_EQ(gCalls, (std::vector<std::pair<std::string, void *>>{{"adds g", X}}));
    gCalls.clear();
    koExitHandlersRun();
    EXPECT_EQ(gCalls, (std::vector<std::pair<std::string, void *>>{{"g", X}}));
    gCalls.clear();
    koExitHandlersRun();
    EXPECT_TRUE(gCalls.empty());
}

namespace {
std::vector<std::string> gPurges;
void purgeOne() {
    gPurges.push_back("one");
}
void purgeTwo() {
    gPurges.push_back("two");
}
void purgeThree() {
    gPurges.push_back("three");
}
}  // namespace

// The first purge routine registers the purge-list teardown: it runs every
// routine once, newest first, and frees the records; the next purge routine
// registers it again.
TEST_F(ExitRegistryOn, PurgeListTeardown) {
    koPurgeRoutineAdd(purgeOne);
    koPurgeRoutineAdd(purgeTwo);
    koExitHandlersRun();
    EXPECT_EQ(gPurges, (std::vector<std::string>{"two", "one"}));
    if (!envSet("KO_PURIFY")) {
        EXPECT_EQ(outstanding("Purge Routine"), 0);
    }
    gPurges.clear();
    koPurgeRoutineAdd(purgeThree);
    koExitHandlersRun();
    EXPECT_EQ(gPurges, (std::vector<std::string>{"three"}));
    gPurges.clear();
    koExitHandlersRun();
    EXPECT_TRUE(gPurges.empty());
}
