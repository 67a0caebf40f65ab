// Regular expressions: the program dump, the failure memo that keeps
// backtracking polynomial (same answers, groups included) and the step limit
// that is the last resort when the memo would be too large.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kolib/regexp.h"
#include "kolib/strbuf.h"
#include "regexp_int.h"
#include "support/try_frame.h"

namespace {

std::string dump(const koRegexp *r) {
    koStrBuf *b = koStrBufNew(0);
    koRegexpDump(r, b);
    std::string s = koStrBufText(b);
    koStrBufFree(b);
    return s;
}

struct RegexpFree {
    void operator()(koRegexp *r) const { koRegexpFree(r); }
};
using Program = std::unique_ptr<koRegexp, RegexpFree>;
Program compile(const char *pattern) {
    return Program(koRegexpCompile(pattern));
}

// Restores the default limits when a test ends, however it ends.
struct Limits {
    Limits(long memoAfter, long memoBytes, long maxSteps) {
        koRegexpSetLimits(memoAfter, memoBytes, maxSteps);
    }
    ~Limits() { koRegexpSetLimits(-1, -1, -1); }
};

std::string groupText(const koRegexpMatch &m, int i) {
    if (!m.start[i] || !m.end[i]) return "<unset>";
    return std::string(m.start[i], m.end[i]);
}

// ---------------------------------------------------------------------------
// Dump: the programs below are worked out by hand from the compiler's
// translation rules (offsets from the magic byte; a node is 3 bytes and its
// string operand).
// ---------------------------------------------------------------------------

TEST(RegexpDump, ProgramsNodeByNode) {
    const struct {
        const char *pattern, *nodes;
    } cases[] = {
        // a run of two or more before * gives up its last character
        {"abc*",
         "1: BRANCH @4 next 18\n"
         "4: EXACTLY \"ab\" next 10\n"
         "10: STAR @13 next 18\n"
         "13: EXACTLY \"c\" next -\n"
         "18: END next -\n"},
        {".*",
         "1: BRANCH @4 next 10\n"
         "4: STAR @7 next 10\n"
         "7: ANY next -\n"
         "10: END next -\n"},
        // x? is a BRANCH around x and a second BRANCH to NOTHING
        {"a?",
         "1: BRANCH @4 next 18\n"
         "4: BRANCH @7 next 12\n"
         "7: EXACTLY \"a\" next 15\n"
         "12: BRANCH @15 next 15\n"
         "15: NOTHING next 18\n"
         "18: END next -\n"},
        // top-level alternatives: each BRANCH leads to the next, every
        // alternative ends at END
        {"a|bc",
         "1: BRANCH @4 next 9\n"
         "4: EXACTLY \"a\" next 18\n"
         "9: BRANCH @12 next 18\n"
         "12: EXACTLY \"bc\" next 18\n"
         "18: END next -\n"},
        // a group: OPEN, its alternatives, all ending at CLOSE
        {"(a|b)",
         "1: BRANCH @4 next 26\n"
         "4: OPEN1 next 7\n"
         "7: BRANCH @10 next 15\n"
         "10: EXACTLY \"a\" next 23\n"
         "15: BRANCH @18 next 23\n"
         "18: EXACTLY \"b\" next 23\n"
         "23: CLOSE1 next 26\n"
         "26: END next -\n"},
        // x* of a group: BRANCH inserted in front, BACK from its end to that
        // BRANCH, then BRANCH and NOTHING as the way out
        {"(ab)*c",
         "1: BRANCH @4 next 36\n"
         "4: BRANCH @7 next 25\n"
         "7: OPEN1 next 10\n"
         "10: BRANCH @13 next 19\n"
         "13: EXACTLY \"ab\" next 19\n"
         "19: CLOSE1 next 22\n"
         "22: BACK next 4\n"
         "25: BRANCH @28 next 28\n"
         "28: NOTHING next 31\n"
         "31: EXACTLY \"c\" next 36\n"
         "36: END next -\n"},
        // x+ of a group: x, then BRANCH with a BACK to x, or BRANCH to NOTHING
        {"(a)+",
         "1: BRANCH @4 next 30\n"
         "4: OPEN1 next 7\n"
         "7: BRANCH @10 next 15\n"
         "10: EXACTLY \"a\" next 15\n"
         "15: CLOSE1 next 18\n"
         "18: BRANCH @21 next 24\n"
         "21: BACK next 4\n"
         "24: BRANCH @27 next 27\n"
         "27: NOTHING next 30\n"
         "30: END next -\n"},
        // a range expands to its members
        {"[^a-c]x",
         "1: BRANCH @4 next 16\n"
         "4: ANYBUT \"abc\" next 11\n"
         "11: EXACTLY \"x\" next 16\n"
         "16: END next -\n"},
        // operand bytes that would not read back are escaped
        {"^[\x01\"\\]$",
         "1: BRANCH @4 next 17\n"
         "4: BOL next 7\n"
         "7: ANYOF \"\\x01\\\"\\\\\" next 14\n"
         "14: EOL next 17\n"
         "17: END next -\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dump(compile(c.pattern).get()), c.nodes) << c.pattern;
    }
}

TEST(RegexpDump, ForeignBytes) {
    unsigned char badOpcode[] = {KO_REGEXP_MAGIC, KO_RE_BOL, 0, 3, 50, 0, 0};
    unsigned char badMagic[] = {155, KO_RE_END, 0, 0};
    unsigned char unterminated[] = {KO_REGEXP_MAGIC, KO_RE_EXACTLY, 0, 0, 'a'};
    const struct {
        unsigned char *bytes;
        int size;
        const char *nodes;
    } cases[] = {
        {badOpcode, (int)sizeof badOpcode, "1: BOL next 4\n4: ?50\n"},
        {badMagic, (int)sizeof badMagic, "corrupted program\n"},
        {unterminated, (int)sizeof unterminated, "1: EXACTLY (unterminated)\n"},
    };
    for (const auto &c : cases) {
        koRegexp r = {};
        r.program = c.bytes;
        r.size = c.size;
        EXPECT_EQ(dump(&r), c.nodes);
    }
    EXPECT_EQ(dump(nullptr), "corrupted program\n");
}

// ---------------------------------------------------------------------------
// Memo: remembering failures changes no answer. Each case runs with the memo
// from the first call and with the default limits; groups are worked out
// from the matching rules (a group records its positions on the way back
// from a success, unless already set, so the last repetition wins).
// ---------------------------------------------------------------------------

struct MatchCase {
    const char *pattern;
    std::string subject;
    int offset;  // -1: no match
    std::vector<const char *> groups;
};

std::string as(int n) {
    return std::string((size_t)n, 'a');
}

const char *const UNSET = "<unset>";

void expectMatch(const MatchCase &c) {
    Program re = compile(c.pattern);
    koRegexpMatch m;
    int r = koRegexpExec(re.get(), &m, c.subject.c_str());
    if (c.offset < 0) {
        EXPECT_EQ(r, 0) << c.pattern;
        return;
    }
    ASSERT_EQ(r, 1) << c.pattern;
    EXPECT_EQ(m.start[0] - c.subject.c_str(), c.offset) << c.pattern;
    for (int i = 0; i < KO_REGEXP_NSUB; i++) {
        const char *want = i < (int)c.groups.size() ? c.groups[i] : UNSET;
        EXPECT_EQ(groupText(m, i), want) << c.pattern << " group " << i;
    }
}

const std::vector<MatchCase> &backtrackingCases() {
    static const std::vector<MatchCase> cases = {
        {"(a|ab)(c|bcd)(d*)", "abcd", 0, {"abcd", "a", "bcd", ""}},
        {"(a|b)*", "ab", 0, {"ab", "b"}},
        {"(ab|c)+d", "abcabd", 0, {"abcabd", "ab"}},
        {"((a)|b)+", "ab", 0, {"ab", "b", "a"}},
        {"^(a|ab)*c$", "abac", 0, {"abac", "a"}},
        {"(a+)+b", "aaab", 0, {"aaab", "aaa"}},
        {"(a|aa)*b", "aaab", 0, {"aaab", "a"}},
        {".X(.+)+X", "bbbbXcX", 3, {"bXcX", "c"}},
        {"(a|b)*c", "ababxc", 5, {"c"}},
        {"x(a|ab)*y", "xabx xaby", 5, {"xaby", "ab"}},
    };
    return cases;
}

TEST(RegexpMemo, SameAnswersFromTheFirstCall) {
    Limits memoAtOnce(0, -1, -1);
    for (const auto &c : backtrackingCases()) expectMatch(c);
}

TEST(RegexpMemo, SameAnswersWithDefaultLimits) {
    for (const auto &c : backtrackingCases()) expectMatch(c);
}

// Patterns whose plain backtracking takes time doubling with every character
// of the subject (2^31 paths and more here). Registered with a CTest timeout:
// a matcher without the memo shows as a failure, not as a hang.
TEST(RegexpPathological, AnsweredWithTheMemo) {
    const std::string a31 = as(31), a31b = as(31) + "b";
    const std::vector<MatchCase> cases = {
        {"(a+)+b", a31, -1, {}},
        {"(a+)+b", a31b, 0, {a31b.c_str(), a31.c_str()}},
        {"(a|a)*b", as(31) + "cb", 32, {"b"}},
        {"(a|aa)*b", as(31) + "cb", 32, {"b"}},
        {"(a|aa)*b", as(500) + "cb", 501, {"b"}},
        {".X(.+)+X", "bbbbXcX" + as(31), 3, {"bXcX", "c"}},
    };
    for (const auto &c : cases) expectMatch(c);
}

TEST(RegexpPathological, StepLimitWhenTheMemoWouldBeTooLarge) {
    // A memo of 0 bytes is always too large: the step limit is left.
    Limits noMemo(0, 0, 100000);
    Program re = compile("(a+)+b");
    std::string subject = as(31);
    support::Caught c = support::Catching([&] {
        koRegexpMatch m;
        koRegexpExec(re.get(), &m, subject.c_str());
    });
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.text, "regexp too complex");
    EXPECT_EQ(c.facility, "koRegexp");
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);

    // Searches that stay below the limit are answered as usual.
    for (const auto &m : backtrackingCases()) expectMatch(m);
}

TEST(RegexpPathological, RecursionBoundStays) {
    // The memo does not lift the depth bound: a loop that is not a single
    // character still recurses per repetition.
    Limits memoAtOnce(0, -1, -1);
    Program re = compile("(ab)*c");
    std::string deep;
    for (int i = 0; i < 200000; i++) deep += "ab";
    deep += 'c';
    support::Caught c = support::Catching([&] {
        koRegexpMatch m;
        koRegexpExec(re.get(), &m, deep.c_str());
    });
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.text, "regexp recursion too deep");
}

}  // namespace
