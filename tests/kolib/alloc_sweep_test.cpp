// Running out of memory at every system allocation of the core operations:
// each run either gives the complete, right result or ends through the
// out-of-memory path (status 3), never a crash, a hang or a wrong result.
// Each operation is swept twice: with only the n-th request failing (the
// allocator's purge-and-retry must recover) and with every request from the
// n-th on failing (the process must give up cleanly).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <ostream>
#include <string>

#include "kolib/error.h"
#include "kolib/format.h"
#include "kolib/hash.h"
#include "kolib/msg.h"
#include "kolib/strings.h"
#include "support/alloc_failure.h"

namespace {

// Reports a wrong result of a run (in the child).
bool check(bool ok, const char *what) {
    if (!ok) fprintf(stderr, "wrong result: %s\n", what);
    return ok;
}

// The text of string number i: lengths 0 to 130, so that every slot size of
// the store and the blocks beyond it are used.
std::string textOf(int i) {
    std::string s;
    for (int k = 0; k < i % 131; k++) s += (char)('a' + (i + k) % 26);
    return s;
}

bool stringStore() {
    const int n = 400;
    static char *held[n];
    for (int i = 0; i < n; i++) held[i] = koStrDup(textOf(i).c_str());
    // Release every third and take the slots again with other lengths.
    for (int i = 0; i < n; i += 3) {
        koStrFree(held[i]);
        held[i] = koStrDup(textOf(i + 7).c_str());
    }
    char *joined = koStrCat(held[1], held[2]);
    bool ok = check(joined != nullptr && textOf(1) + textOf(2) == joined, "koStrCat");
    koStrFree(joined);
    for (int i = 0; i < n; i++) {
        ok = ok && check(textOf(i % 3 == 0 ? i + 7 : i) == held[i], "string contents");
        koStrFree(held[i]);
    }
    return ok;
}

int sameString(const void *stored, const void *key) {
    return strcmp(static_cast<const char *>(stored), static_cast<const char *>(key)) == 0;
}

bool hashGrowth() {
    koHash *h = koHashCreate(4, koHashString, sameString, koHashStrCopy, koHashStrFree);
    koHashSetGrowth(h, 2.0, 1.5);
    char key[32];
    const int n = 600;
    for (int i = 0; i < n; i++) {
        snprintf(key, sizeof key, "key%d", i);
        koHashInsert(h, key, i + 1);
    }
    bool ok = check(h->entryCount == n, "entry count") && check(h->slotCount > 4, "the table grew");
    for (int i = 0; i < n && ok; i++) {
        snprintf(key, sizeof key, "key%d", i);
        ok = check(koHashLookup(h, key) == i + 1, "value of a key");
    }
    ok = ok && check(koHashLookup(h, "absent") == 0, "absent key");
    koHashDestroy(h, nullptr);
    return ok;
}

bool errorsAndRendering() {
    koErr *a = koErrCreate(nullptr, "f", 1, KO_SEV_ERROR, "one");
    koErr *b = koErrCreate(nullptr, "USER_FORMATTED", 2, KO_SEV_WARNING, "as is");
    koErr *c = koErrCreate("ctx", "g", 0, KO_SEV_NOTE, std::string(5000, 't').c_str());
    koErrAppend(koErrAppend(a, b), c);
    const std::string long5000(5000, 't');
    bool ok = check(koErrRender(a, 1) == "f: Error 1: one\n+as is\n+g: Note: ctx: " + long5000,
                    "verbose") &&
              check(koErrRender(a, 0) == "f-E-1: one\n+as is\n+g-I: ctx: " + long5000, "terse");
    koErrRelease(a);
    return ok;
}

// The library's catalogue is opened (from WDIR) and read for the message.
bool errorFromCatalogue() {
    koErr *e = koErrBuild("in call to routine koSprintf()", koMsgLib(), 1600, "%q");
    bool ok = check(std::string(koErrRender(e, 1)) ==
                        "kolib: Error 1600: in call to routine koSprintf(): Bad format `%q'.",
                    "rendered message");
    koErrRelease(e);
    return ok;
}

bool formatting() {
    const std::string big(20000, 'b');
    char expected[256];
    snprintf(expected, sizeof expected, "|%d|%.3f|%-8s|%x|%e|", 42, 3.14159, "ab", 48879u, 0.00025);
    bool ok = check(std::string(koSprintf("%s|%d|%.3f|%-8s|%x|%e|", big.c_str(), 42, 3.14159, "ab",
                                          48879u, 0.00025)) == big + expected,
                    "plain directives");
    ok = ok && check(std::string(koSprintf("%1$Ld %2$Lx %1$Ld", (int64_t)1 << 40, (int64_t)255)) ==
                         "1099511627776 ff 1099511627776",
                     "64-bit and positional directives");
    ok = ok && check(std::string(koSprintf("%.400f", 1.0)) == "1." + std::string(400, '0'),
                     "long precision");
    char cut[16];
    ok = ok && check(koSnprintf(cut, sizeof cut, "%s", big.c_str()) == -1, "cut result") &&
         check(std::string(cut) == std::string(15, 'b'), "cut text");
    return ok;
}

struct Case {
    const char *name;
    bool (*body)();
};
const Case kCases[] = {
    {"StringStore", stringStore},
    {"HashGrowth", hashGrowth},
    {"ErrorsAndRendering", errorsAndRendering},
    {"ErrorFromCatalogue", errorFromCatalogue},
    {"Formatting", formatting},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class AllocSweep : public ::testing::TestWithParam<Case> {};

TEST_P(AllocSweep, EveryRequestFailingOnceOrFromThereOn) {
    const Case &c = GetParam();
    // The bodies run in the children only, so that each sweep starts from the
    // same state of the library; the last run of a sweep is one without any
    // failure, whose result is checked too.
    support::RunEnd (*run)(void *) = [](void *arg) {
        return static_cast<const Case *>(arg)->body() ? support::kComplete : support::kWrong;
    };
    void *arg = const_cast<Case *>(&c);
    support::SweepResult once = support::FailEachAllocation(support::kSystemAlloc, run, arg, false);
    support::SweepResult later = support::FailEachAllocation(support::kSystemAlloc, run, arg, true);
    EXPECT_GT(once.requests, 0) << "the operation asks the system for no memory";
    EXPECT_EQ(later.requests, once.requests);
    // A single failure is recovered from by purging and retrying; failures
    // from there on end every run through the out-of-memory path.
    EXPECT_EQ(once.survived, once.requests);
    EXPECT_EQ(later.outOfMemory, later.requests);
    printf("[ sweep    ] %s: %ld system allocations, %ld injected failures survived\n", c.name,
           once.requests, once.survived + later.survived);
}

INSTANTIATE_TEST_SUITE_P(Core, AllocSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
