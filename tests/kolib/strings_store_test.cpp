// String store: slot sizes and size bytes, reuse of released slots, the rest
// of a block becoming a free slot, long strings, and the plain mode of
// KO_STRDISABLE / KO_PURIFY (run in their own processes).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "kolib/strings.h"
#include "strings_test_util.h"
#include "strstore_int.h"

namespace {

const int kBlockData = 4080;

unsigned char sizeByte(const char *s) {
    return (unsigned char)s[-1];
}

// Tests of the slot allocator; not run where KO_STRDISABLE or KO_PURIFY switch it off.
class StrStore : public ::testing::Test {
protected:
    void SetUp() override {
        koStrFree(koStrDup("init"));
        ASSERT_EQ(koStrStoreMode(), 1);
    }
    void TearDown() override {
        for (char *s : held_) koStrFree(s);
    }

    int used() { return koStrStoreCurrentUsed(); }
    int blocks() { return koStrStoreBlockCount(); }

    // Takes every free slot of size a off its list (and keeps it).
    void drain(int a) {
        while (koStrStoreListLength(a) > 0) held_.push_back(koStrAlloc(a - 1));
    }

    // A slot of size a carved from the current block (or a new one), not
    // taken from a list.
    char *carve(int a) {
        for (;;) {
            int u = used(), b = blocks();
            char *s = koStrAlloc(a - 1);
            held_.push_back(s);
            if (used() != u || blocks() != b) return s;
        }
    }

    // Carves slots until exactly `leave` data bytes remain in the current
    // block; returns where those bytes start.
    char *leaveInBlock(int leave) {
        char *s = carve(63);
        int size = 63;
        for (;;) {
            int x = kBlockData - used() - leave;
            if (x == 0) break;
            int t;
            if (x < 4) t = 63;  // cannot leave exactly `leave` here: move on
            else if (x <= 63) t = x;
            else t = x - 63 >= 4 ? 63 : x - 4;
            s = carve(t);
            size = t;
        }
        return s - 1 + size;
    }

    std::vector<char *> held_;
};

// Slots too narrow for a pointer (4 to 7 bytes on a 64-bit build) are linked
// by their distance while the blocks lie close together, and by block number
// and offset once one lies far away. Within its scope, forms() runs a test
// body in each form the build has; the lists return to distances at its end.
class LinkForms {
public:
    ~LinkForms() { koStrStoreLinkByBlock(0); }
    // The forms to try: by distance, then by block where there is one.
    std::vector<int> forms() const {
        if (sizeof(void *) <= 4) return {0};
        return {0, 1};
    }
    void use(int byBlock) { ASSERT_EQ(koStrStoreLinkByBlock(byBlock), sizeof(void *) > 4 ? 1 : 0); }
};

TEST_F(StrStore, SharedEmptyString) {
    char *a = koStrDup("");
    char *b = koStrAlloc(1);
    char *c = koStrAlloc(0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(sizeByte(a), 1);
    EXPECT_STREQ(a, "");
    for (int i = 0; i < 5; i++) koStrFree(a);
    EXPECT_EQ(koStrDup(""), a);
    EXPECT_EQ(sizeByte(a), 1);
    EXPECT_EQ(koStrAlloc(-5), a);  // a negative request counts as 0
}

TEST_F(StrStore, SlotSizeByRequest) {
    const struct {
        int n;
        int sizeByte;
    } cases[] = {
        {2, 4},   {3, 4},   {4, 5},  {7, 8},  {8, 9},    {30, 31},
        {61, 62}, {62, 63}, {63, 0}, {64, 0}, {5000, 0},
    };
    for (const auto &c : cases) {
        char *s = koStrAlloc(c.n);
        EXPECT_EQ(sizeByte(s), c.sizeByte) << "n=" << c.n;
        memset(s, 'z', (size_t)c.n);  // the whole request is writable
        koStrFree(s);
    }
}

TEST_F(StrStore, DupOfBoundaryLengths) {
    std::string s61(61, 'a'), s62(62, 'b');
    char *a = koStrDup(s61.c_str());
    char *b = koStrDup(s62.c_str());
    EXPECT_EQ(sizeByte(a), 63);
    EXPECT_EQ(sizeByte(b), 0);
    EXPECT_EQ(std::string(a), s61);
    EXPECT_EQ(std::string(b), s62);
    koStrFree(a);
    koStrFree(b);
}

// Texts of every short length (and a few long ones) that end right before an
// unreadable page are copied whole, without a read past their end.
TEST_F(StrStore, DupOfTextsEndingBeforeAnUnreadablePage) {
    PagesBeforeAGuard guard;
    ASSERT_TRUE(guard.ok());
    for (size_t len = 0; len <= 130; len++) {
        const char *t = guard.text(guard.end() - len - 1, len);
        char *s = koStrDup(t);
        EXPECT_EQ(std::string(s), std::string(t)) << "len=" << len;
        koStrFree(s);
    }
}

// Strings of every short length side by side: each copy is exact and ends
// inside its own slot, so the size bytes of its neighbours survive.
TEST_F(StrStore, CopiesOfEveryLengthStayInTheirSlots) {
    for (int a = 4; a < 64; a++) drain(a);     // the first round carves, in order
    for (int round = 0; round < 2; round++) {  // carved, then reused from the lists
        std::vector<std::string> texts;
        std::vector<char *> strs;
        for (int len = 0; len <= 64; len++) {
            std::string t;
            for (int i = 0; i < len; i++) t += (char)('A' + (len + i) % 58);
            texts.push_back(t);
            strs.push_back(koStrDup(t.c_str()));
        }
        for (int len = 0; len <= 64; len++) {
            int expected = len == 0 ? 1 : len + 1 <= 62 ? std::max(len + 2, 4) : 0;
            EXPECT_EQ(sizeByte(strs[len]), expected) << "len=" << len;
            EXPECT_EQ(std::string(strs[len]), texts[len]) << "len=" << len;
        }
        for (char *p : strs) koStrFree(p);
    }
}

// A narrow slot outside the blocks (here on the stack, far from the heap)
// cannot be linked by block and offset, nor by distance: it is not from this
// store and is left alone.
TEST_F(StrStore, NarrowSlotOutsideTheBlocksIsLeftAlone) {
    if (sizeof(void *) <= 4) GTEST_SKIP() << "every slot holds a pointer";
    LinkForms links;
    for (int byBlock : links.forms()) {
        links.use(byBlock);
        char fake[8] = {5, 'a', 'b', 'c', 0, 'z', 'z', 'z'};
        drain(5);
        koStrFree(fake + 1);
        EXPECT_EQ(koStrStoreListLength(5), 0) << "byBlock=" << byBlock;
        EXPECT_EQ(std::string(fake, 8), std::string("\5abc\0zzz", 8));
    }
}

// Rewriting the narrow lists from one form into the other keeps every slot
// and its place: slots released in either form come back newest first, also
// when the form changes between releases and between reuses.
TEST_F(StrStore, NarrowListsKeepTheirOrderAcrossLinkForms) {
    LinkForms links;  // where every slot holds a pointer, the form never changes
    for (int a = 4; a < 8; a++) drain(a);
    std::vector<char *> strs;
    for (int i = 0; i < 6000; i++) strs.push_back(koStrAlloc(3 + i % 4));  // slots of 4 to 7
    std::shuffle(strs.begin(), strs.end(), std::mt19937(3));
    std::vector<char *> released[8];
    for (size_t i = 0; i < strs.size(); i++) {
        if (i == strs.size() / 2) links.use(1);
        int a = sizeByte(strs[i]);
        koStrFree(strs[i]);
        released[a].push_back(strs[i]);
    }
    links.use(0);
    for (int a = 4; a < 8; a++) ASSERT_EQ(koStrStoreListLength(a), (int)released[a].size()) << a;
    for (int a = 4; a < 8; a++) {
        for (size_t k = released[a].size(); k-- > 0;) {
            if (k == released[a].size() / 3) links.use(1);
            if (k == released[a].size() / 6) links.use(0);
            char *s = koStrAlloc(a - 1);
            held_.push_back(s);
            ASSERT_EQ(s, released[a][k]) << "a=" << a << " k=" << k;
            EXPECT_EQ(sizeByte(s), a);
        }
        EXPECT_EQ(koStrStoreListLength(a), 0);
    }
}

TEST_F(StrStore, ReleasedSlotIsReusedBySameSize) {
    char *a = koStrDup("ab");
    EXPECT_EQ(sizeByte(a), 4);
    koStrFree(a);
    char *b = koStrDup("x");  // n = 2: also a 4-byte slot
    EXPECT_EQ(b, a);
    EXPECT_EQ(sizeByte(b), 4);
    EXPECT_STREQ(b, "x");
    koStrFree(b);
}

TEST_F(StrStore, ListsAreLastInFirstOut) {
    char *a = koStrDup("0123456789");
    char *b = koStrDup("abcdefghij");
    koStrFree(a);
    koStrFree(b);
    EXPECT_EQ(koStrDup("klmnopqrst"), b);
    EXPECT_EQ(koStrDup("uvwxyz0123"), a);
    koStrFree(a);
    koStrFree(b);
}

// Released slots across many blocks come back exactly, newest first, both for
// slots too narrow to hold a pointer (in each of their link forms) and for
// wider ones.
TEST_F(StrStore, ReleaseAndReuseAcrossBlocks) {
    LinkForms links;
    for (int byBlock : links.forms())
        for (int len : {2, 3, 5, 6, 7, 19}) {
            links.use(byBlock);
            const int count = 20000;  // many blocks' worth of slots
            std::vector<char *> strs;
            std::string text(len, 'q');
            for (int i = 0; i < count; i++) strs.push_back(koStrDup(text.c_str()));
            std::vector<char *> order = strs;
            std::shuffle(order.begin(), order.end(), std::mt19937(len));
            for (char *s : order) koStrFree(s);
            for (int i = count - 1; i >= 0; i--) {
                char *s = koStrDup(text.c_str());
                ASSERT_EQ(s, order[i]) << "len=" << len << " i=" << i << " byBlock=" << byBlock;
            }
            for (char *s : strs) koStrFree(s);
        }
}

TEST_F(StrStore, RestOfBlockBecomesFreeSlot) {
    drain(6);
    drain(10);
    char *rest = leaveInBlock(6);
    drain(6);
    drain(10);
    ASSERT_EQ(used(), kBlockData - 6);
    int before = blocks();
    char *p = koStrAlloc(9);  // a 10-byte slot does not fit
    held_.push_back(p);
    EXPECT_EQ(sizeByte(p), 10);
    EXPECT_EQ(blocks(), before + 1);
    EXPECT_EQ(used(), 10);
    EXPECT_EQ(koStrStoreListLength(6), 1);
    char *q = koStrAlloc(5);  // a 6-byte slot: the rest of the old block
    held_.push_back(q);
    EXPECT_EQ(q, rest + 1);
    EXPECT_EQ(sizeByte(q), 6);
    EXPECT_EQ(koStrStoreListLength(6), 0);
}

TEST_F(StrStore, RestSizesFourAndUpAreKeptSmallerAreLost) {
    LinkForms links;
    for (int byBlock : links.forms())
        for (int leave : {1, 2, 3, 4, 7, 8, 62}) {
            links.use(byBlock);
            for (int a = 4; a < 64; a++) drain(a);
            char *rest = leaveInBlock(leave);
            for (int a = 4; a < 64; a++) drain(a);  // rests of blocks passed on the way
            carve(63);                              // does not fit: opens a new block
            ASSERT_EQ(used(), 63) << "leave=" << leave;
            if (leave < 4) {
                for (int a = 4; a < 64; a++) EXPECT_EQ(koStrStoreListLength(a), 0) << a;
                continue;
            }
            ASSERT_EQ(koStrStoreListLength(leave), 1) << "leave=" << leave;
            char *q = koStrAlloc(leave - 1);
            held_.push_back(q);
            EXPECT_EQ(q, rest + 1) << "leave=" << leave;
            EXPECT_EQ(sizeByte(q), leave);
        }
}

TEST_F(StrStore, CatDupAndNull) {
    char *c = koStrCat("abc", "defg");
    EXPECT_STREQ(c, "abcdefg");
    EXPECT_EQ(sizeByte(c), 9);
    koStrFree(c);
    char *e = koStrCat("", "");
    EXPECT_EQ(e, koStrDup(""));
    std::string longA(40, 'a'), longB(40, 'b');
    char *l = koStrCat(longA.c_str(), longB.c_str());
    EXPECT_EQ(std::string(l), longA + longB);
    EXPECT_EQ(sizeByte(l), 0);
    koStrFree(l);
    EXPECT_EQ(koStrDup(NULL), nullptr);
    koStrFree(NULL);  // does nothing
}

// KO_STRDISABLE and KO_PURIFY: every string is a block of its own.
TEST(StrStoreDisabled, EveryStringIsItsOwnBlock) {
    char *a = koStrDup("");
    char *b = koStrDup("");
    EXPECT_EQ(koStrStoreMode(), 2);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "");
    a[0] = '\0';  // a writable byte of its own
    char *c = koStrDup("ab");
    koStrFree(c);
    char *d = koStrCat("x", "yz");
    EXPECT_STREQ(d, "xyz");
    EXPECT_EQ(koStrStoreBlockCount(), 0);
    koStrFree(a);
    koStrFree(b);
    koStrFree(d);
    koStrFree(NULL);
    char *big = koStrAlloc(100);
    memset(big, 'x', 100);
    koStrFree(big);
}

// The allocation types the store uses, seen through the debug allocator's
// statistics (KO_MEMDBG, run in its own process).
std::vector<std::string> reportLines;
void collectLine(const char *line) {
    reportLines.push_back(line);
}

// Bytes outstanding for a type in the statistics ("%20s:%7ld ..." lines).
long outstanding(const char *type) {
    reportLines.clear();
    koMemReport(collectLine);
    for (const std::string &l : reportLines) {
        size_t colon = l.find(':');
        if (colon == std::string::npos) continue;
        size_t start = l.find_first_not_of(' ');
        if (l.substr(start, colon - start) == type) return atol(l.c_str() + colon + 1);
    }
    return 0;
}

TEST(StrStoreTypes, AllocationTypesUnderTheDebugAllocator) {
    koStrFree(koStrDup("init"));
    if (koStrStoreMode() == 2) {
        long before = outstanding("koString");
        char *e = koStrDup("");  // one byte of its own
        char *l = koStrAlloc(100);
        EXPECT_EQ(outstanding("koString"), before + 101);
        koStrFree(e);
        koStrFree(l);
        EXPECT_EQ(outstanding("koString"), before);
    } else {
        EXPECT_GE(outstanding("StrBlock"), 4088);
        long before = outstanding("koStringLarge");
        char *l = koStrAlloc(100);  // 100 bytes and the size byte
        EXPECT_EQ(outstanding("koStringLarge"), before + 101);
        long strings = outstanding("koString");
        char *s = koStrDup("short");  // from a block: no allocation of its own
        EXPECT_EQ(outstanding("koString"), strings);
        koStrFree(l);
        koStrFree(s);
        EXPECT_EQ(outstanding("koStringLarge"), before);
    }
}

// The store records order 90 for koStrFree and koStrBufFree: registered
// releases of store strings and buffers run between routines of order 89
// and 91. Needs the exit registry and the statistics (KO_MEMDBG).
const char *longType;  // "koStringLarge", or "koString" with slots off
long seenAt89[2], seenAt91[2];
void probe89(void *) {
    seenAt89[0] = outstanding(longType);
    seenAt89[1] = outstanding("koStrBuf");
}
void probe91(void *) {
    seenAt91[0] = outstanding(longType);
    seenAt91[1] = outstanding("koStrBuf");
}

TEST(StrStoreExitOrder, StoreReleasesRunAtNinety) {
    koStrFree(koStrDup("init"));
    koExitHandlersRun();  // start from an empty registry
    bool slots = koStrStoreMode() == 1;
    longType = slots ? "koStringLarge" : "koString";
    char *large = koStrAlloc(200);
    koStrBuf *buf = koStrBufNew(10);
    koExitHandlerAdd(probe91, NULL);
    koExitHandlerAdd((koExitRoutine)(void (*)(void))koStrFree, large);
    koExitHandlerAdd((koExitRoutine)(void (*)(void))koStrBufFree, buf);
    koExitHandlerAdd(probe89, NULL);
    koOnExitSetOrder(probe89, 89);
    koOnExitSetOrder(probe91, 91);
    long largeBefore = outstanding(longType);
    long bufBefore = outstanding("koStrBuf");
    koExitHandlersRun();
    EXPECT_EQ(seenAt89[0], largeBefore);
    EXPECT_EQ(seenAt89[1], bufBefore);
    // With slots off the buffer's 11-byte text is a "koString" block as well.
    EXPECT_EQ(seenAt91[0], largeBefore - (slots ? 201 : 200 + 11));
    EXPECT_LT(seenAt91[1], bufBefore);
}

}  // namespace
