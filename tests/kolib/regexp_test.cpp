// Regular expressions: program layout, matching with groups, the shortcuts
// (start character, anchor, required literal), every error text and the
// matcher's depth bound.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/regexp.h"
#include "support/try_frame.h"

namespace {

// What a throw left behind, copied out of the error before it is discarded.
using Thrown = support::Caught;

void compileAndFree(void *arg) {
    koRegexpFree(koRegexpCompile(static_cast<const char *>(arg)));
}

Thrown compileError(const char *pattern) {
    return support::RunCatching(compileAndFree, const_cast<char *>(pattern));
}

struct ExecArgs {
    const koRegexp *prog;
    koRegexpMatch *rec;
    const char *subject;
    int result;
};
void execInto(void *arg) {
    ExecArgs *a = static_cast<ExecArgs *>(arg);
    a->result = koRegexpExec(a->prog, a->rec, a->subject);
}

Thrown execError(const koRegexp *prog, const char *subject, int *result = nullptr) {
    koRegexpMatch rec;
    ExecArgs a{prog, &rec, subject, -1};
    Thrown t = support::RunCatching(execInto, &a);
    if (result) *result = a.result;
    return t;
}

// A compiled pattern for the life of one test.
struct Compiled {
    koRegexp *r;
    explicit Compiled(const char *pattern) : r(koRegexpCompile(pattern)) {}
    ~Compiled() { koRegexpFree(r); }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
};

// Group text as written in the tables: nullptr for an unset group.
const char *const UNSET = nullptr;

std::string groupText(const koRegexpMatch &m, int i) {
    if (!m.start[i] || !m.end[i]) return "<unset>";
    return std::string(m.start[i], m.end[i]);
}

// ---------------------------------------------------------------------------
// Matching: pattern, subject, expected offset of the match (-1: no match),
// and the expected text of groups 0..9 (UNSET for a group that took no part).
// ---------------------------------------------------------------------------

struct MatchCase {
    const char *pattern;
    const char *subject;
    int offset;
    std::vector<const char *> groups;
};

std::ostream &operator<<(std::ostream &os, const MatchCase &c) {
    return os << "/" << c.pattern << "/ on \"" << c.subject << "\"";
}

class RegexpMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexpMatch, GroupsAndPosition) {
    const MatchCase &c = GetParam();
    Compiled re(c.pattern);
    koRegexpMatch m;
    int r = koRegexpExec(re.r, &m, c.subject);
    if (c.offset < 0) {
        EXPECT_EQ(r, 0);
        return;
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(m.start[0] - c.subject, c.offset);
    for (int i = 0; i < KO_REGEXP_NSUB; i++) {
        const char *want = i < (int)c.groups.size() ? c.groups[i] : UNSET;
        if (want == UNSET) {
            EXPECT_EQ(m.start[i], nullptr) << "group " << i;
            EXPECT_EQ(m.end[i], nullptr) << "group " << i;
        } else {
            EXPECT_EQ(groupText(m, i), want) << "group " << i;
        }
    }
}

const MatchCase kMatchCases[] = {
    // literals and the empty match
    {"abc", "xabcy", 1, {"abc"}},
    {"abc", "xabx", -1, {}},
    {"a*", "bbb", 0, {""}},
    {"", "abc", 0, {""}},
    {"$", "abc", 3, {""}},
    {"^$", "", 0, {""}},
    {".", "", -1, {}},
    // alternation: the first alternative that leads to an overall match wins
    {"(a|ab)(c|bcd)(d*)", "abcd", 0, {"abcd", "a", "bcd", ""}},
    {"a|b|c", "xc", 1, {"c"}},
    {"(a)|b", "b", 0, {"b", UNSET}},
    {"ab|a", "ab", 0, {"ab"}},
    // anchors: ^ is the subject's start wherever it stands in the pattern
    {"x+$", "axxx", 1, {"xxx"}},
    {"^x", "ax", -1, {}},
    {"a|^b", "cb", -1, {}},
    {"a|^b", "bc", 0, {"b"}},
    {"a^b", "a^b", -1, {}},
    {"b$", "abab", 3, {"b"}},
    // bracket expressions
    {"[]a]", "x]", 1, {"]"}},
    {"[]a]", "xa", 1, {"a"}},
    {"[]a]", "xb", -1, {}},
    {"[a-]", "x-", 1, {"-"}},
    {"[a-]", "xa", 1, {"a"}},
    {"[^0-9]", "123x4", 3, {"x"}},
    {"[^0-9]", "123", -1, {}},
    {"[^]]", "]]a", 2, {"a"}},
    {"[a-cx-z]+", "dcbyq", 1, {"cby"}},
    {"[a-c-e]", "d", 0, {"d"}},  // c-e is a range too
    {"[a-c-e]", "-", -1, {}},
    {"[.*]", "a*", 1, {"*"}},
    // the backslash takes the next character literally, with no escapes
    {"a\\.b", "axb a.b", 4, {"a.b"}},
    {"\\t", "tab", 0, {"t"}},
    {"\\(\\)", "f()", 1, {"()"}},
    {"\\\\", "a\\b", 1, {"\\"}},
    // repetitions
    {"abc*", "abccc", 0, {"abccc"}},
    {"abc*", "abab", 0, {"ab"}},
    {"ab+", "abbbc", 0, {"abbb"}},
    {"ab?c", "ac abc", 0, {"ac"}},
    {"ab?c", "abc", 0, {"abc"}},
    {"b+", "abbbc", 1, {"bbb"}},
    {".*b", "abcbd", 0, {"abcb"}},
    {"a*ab", "aaab", 0, {"aaab"}},
    {"[^,]*,", "ab,c", 0, {"ab,"}},
    {"x*y", "xxxz", -1, {}},
    {"(ab)*c", "ababc", 0, {"ababc", "ab"}},
    {"(ab)+", "xababab", 1, {"ababab", "ab"}},
    {"(a|b)*", "ab", 0, {"ab", "b"}},
    {"(ab|c)+d", "abcabd", 0, {"abcabd", "ab"}},
    {"(ab)?c", "c", 0, {"c", UNSET}},
    {"(ab)?c", "abc", 0, {"abc", "ab"}},
    {"(a*)b", "aab", 0, {"aab", "aa"}},
    {"(a*)b", "b", 0, {"b", ""}},
    // groups: numbered by their opening parentheses, nine at most
    {"((a)b)", "ab", 0, {"ab", "ab", "a"}},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)",
     "abcdefghi",
     0,
     {"abcdefghi", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
    {"((((((((()))))))))x", "x", 0, {"x", "", "", "", "", "", "", "", "", ""}},
    // case matters
    {"ABC", "abc", -1, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RegexpMatch, ::testing::ValuesIn(kMatchCases));

// ---------------------------------------------------------------------------
// Compiled program layout
// ---------------------------------------------------------------------------

TEST(RegexpProgram, LiteralSplitBeforeStar) {
    // "abc*": the star applies to c alone, so the literal "ab" is followed by
    // a STAR node whose operand is the one-character literal "c".
    Compiled re("abc*");
    const unsigned char want[] = {
        KO_REGEXP_MAGIC,
        KO_RE_BRANCH,
        0,
        17,  // 1: next is END at 18
        KO_RE_EXACTLY,
        0,
        6,
        'a',
        'b',
        0,  // 4: next is STAR at 10
        KO_RE_STAR,
        0,
        8,  // 10: next is END at 18
        KO_RE_EXACTLY,
        0,
        0,
        'c',
        0,  // 13: the operand
        KO_RE_END,
        0,
        0,  // 18
    };
    ASSERT_EQ(re.r->size, (int)sizeof want);
    EXPECT_EQ(0, memcmp(re.r->program, want, sizeof want));
    EXPECT_EQ(re.r->startChar, 'a');
    EXPECT_EQ(re.r->anchored, 0);
    EXPECT_EQ(re.r->required, nullptr);
}

TEST(RegexpProgram, NextOffsetHighByteFirst) {
    // 300 a's then b*: BRANCH at 1 reaches END at 316 (offset 315 = 0x013B);
    // the literal at 4 reaches the STAR at 308 (offset 304 = 0x0130).
    std::string pattern(301, 'a');
    pattern[300] = 'b';
    pattern += '*';
    Compiled re(pattern.c_str());
    const unsigned char *p = re.r->program;
    ASSERT_EQ(re.r->size, 319);
    EXPECT_EQ(p[0], KO_REGEXP_MAGIC);
    EXPECT_EQ(p[1], KO_RE_BRANCH);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p[3], 0x3B);
    EXPECT_EQ(p[4], KO_RE_EXACTLY);
    EXPECT_EQ(p[5], 0x01);
    EXPECT_EQ(p[6], 0x30);
    EXPECT_EQ(p[308], KO_RE_STAR);
    EXPECT_EQ(p[316], KO_RE_END);
}

TEST(RegexpProgram, QuestionMarkIsBranchOrNothing) {
    // "a?" as (a|): BRANCH with operand a, a second BRANCH whose operand is
    // NOTHING; the end of a also leads to that NOTHING.
    Compiled re("a?");
    const unsigned char want[] = {
        KO_REGEXP_MAGIC,
        KO_RE_BRANCH,
        0,
        17,  // 1: top level, next END at 18
        KO_RE_BRANCH,
        0,
        8,  // 4: either a, next BRANCH at 12
        KO_RE_EXACTLY,
        0,
        8,
        'a',
        0,  // 7: a, next NOTHING at 15
        KO_RE_BRANCH,
        0,
        3,  // 12: or, next NOTHING at 15
        KO_RE_NOTHING,
        0,
        3,  // 15: next END at 18
        KO_RE_END,
        0,
        0,  // 18
    };
    ASSERT_EQ(re.r->size, (int)sizeof want);
    EXPECT_EQ(0, memcmp(re.r->program, want, sizeof want));
}

TEST(RegexpProgram, GroupsAreOpenAndCloseNodes) {
    Compiled re("(a)");
    const unsigned char *p = re.r->program;
    EXPECT_EQ(p[1], KO_RE_BRANCH);
    EXPECT_EQ(p[4], KO_RE_OPEN + 1);
    EXPECT_EQ(p[7], KO_RE_BRANCH);
    EXPECT_EQ(p[10], KO_RE_EXACTLY);
    EXPECT_EQ(p[15], KO_RE_CLOSE + 1);
    EXPECT_EQ(p[18], KO_RE_END);
}

TEST(RegexpProgram, AnchorAndStartCharacter) {
    struct {
        const char *pattern;
        int startChar;
        int anchored;
    } cases[] = {
        {"^abc", 0, 1}, {"abc", 'a', 0}, {"^a|b", 0, 0},   {"a|b", 0, 0},
        {"(^a)", 0, 0}, {"a*b", 0, 0},   {"\\^x", '^', 0}, {".x", 0, 0},
    };
    for (const auto &c : cases) {
        Compiled re(c.pattern);
        EXPECT_EQ(re.r->startChar, c.startChar) << c.pattern;
        EXPECT_EQ(re.r->anchored, c.anchored) << c.pattern;
    }
}

TEST(RegexpProgram, ShortcutsPlaceTheAttempts) {
    // A BOL node fails away from the start anyway, so the shortcuts show only
    // on programs whose flags are set by hand: the anchored flag makes the one
    // attempt at the start, the start character attempts only where it occurs.
    Compiled x("x");
    koRegexpMatch m;
    EXPECT_EQ(koRegexpExec(x.r, &m, "ax"), 1);
    x.r->startChar = 0;
    x.r->anchored = 1;
    EXPECT_EQ(koRegexpExec(x.r, &m, "ax"), 0);

    Compiled any(".");
    any.r->startChar = 'b';
    const char *subject = "abc";
    ASSERT_EQ(koRegexpExec(any.r, &m, subject), 1);
    EXPECT_EQ(m.start[0] - subject, 1);
    EXPECT_EQ(koRegexpExec(any.r, &m, "acd"), 0);
}

// ---------------------------------------------------------------------------
// Required literal: pattern, the literal it must record (nullptr: none),
// subject, and whether it matches.
// ---------------------------------------------------------------------------

struct RequiredCase {
    const char *pattern;
    const char *required;
    const char *subject;
    bool matches;
};

TEST(RegexpRequired, Table) {
    const RequiredCase cases[] = {
        {"a*xyz", "xyz", "aaxyz", true},
        {"a*xyz", "xyz", "aaaxy", false},
        {".*abc", "abc", "zzabc", true},
        {"a*xy.abc", "abc", "xyqabc", true},  // the longest literal
        {"a*xy.abc", "abc", "xyqab", false},
        {"a*ab.cd", "cd", "abxcd", true},  // equal lengths: the later one
        {"a*ab.cd", "cd", "abxc", false},
        {"x?abc", "abc", "abc", true},      // ? starts the pattern: SPSTART
        {"(a*)bcd", "bcd", "aabcd", true},  // a group that starts with *
        {"(a*)bcd", "bcd", "aabc", false},
        {"a*xyz|b", nullptr, "b", true},   // two alternatives: none
        {"xyz", nullptr, "xyz", true},     // no leading repetition: none
        {"a+xyz", nullptr, "axyz", true},  // + does not set SPSTART
        {"a*", nullptr, "", true},         // no literal on the top level
    };
    for (const auto &c : cases) {
        Compiled re(c.pattern);
        if (c.required) {
            ASSERT_NE(re.r->required, nullptr) << c.pattern;
            EXPECT_STREQ(re.r->required, c.required) << c.pattern;
            EXPECT_EQ(re.r->requiredLen, (int)strlen(c.required)) << c.pattern;
        } else {
            EXPECT_EQ(re.r->required, nullptr) << c.pattern;
            EXPECT_EQ(re.r->requiredLen, 0) << c.pattern;
        }
        koRegexpMatch m;
        EXPECT_EQ(koRegexpExec(re.r, &m, c.subject), c.matches ? 1 : 0)
            << c.pattern << " on " << c.subject;
    }
}

TEST(RegexpRequired, RejectionLeavesRecordUntouched) {
    Compiled re("a*xyz");
    koRegexpMatch m;
    const char *subject = "aaxyz";
    ASSERT_EQ(koRegexpExec(re.r, &m, subject), 1);
    koRegexpMatch before = m;
    EXPECT_EQ(koRegexpExec(re.r, &m, "aaaa"), 0);
    EXPECT_EQ(0, memcmp(&before, &m, sizeof m));
}

TEST(RegexpExec, FailedSearchClearsRecord) {
    // Without a required literal every attempt clears the record first.
    Compiled re("(q)");
    koRegexpMatch m;
    ASSERT_EQ(koRegexpExec(re.r, &m, "q"), 1);
    EXPECT_EQ(koRegexpExec(re.r, &m, "abc"), 0);
    for (int i = 0; i < KO_REGEXP_NSUB; i++) {
        EXPECT_EQ(m.start[i], nullptr);
        EXPECT_EQ(m.end[i], nullptr);
    }
}

TEST(RegexpExec, SharedProgramAcrossSubjects) {
    Compiled re("([0-9]+)\\.([0-9]+)");
    koRegexpMatch m1, m2;
    const char *s1 = "v1.22", *s2 = "333.4";
    ASSERT_EQ(koRegexpExec(re.r, &m1, s1), 1);
    ASSERT_EQ(koRegexpExec(re.r, &m2, s2), 1);
    EXPECT_EQ(groupText(m1, 1), "1");
    EXPECT_EQ(groupText(m1, 2), "22");
    EXPECT_EQ(groupText(m2, 1), "333");
    EXPECT_EQ(groupText(m2, 2), "4");
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

struct ErrorCase {
    const char *pattern;
    const char *text;
};

TEST(RegexpCompileError, Texts) {
    const std::string tenGroups = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)";
    const std::string tenNested = "((((((((((a))))))))))";
    const ErrorCase cases[] = {
        {"(a*)*", "*+ operand could be empty"},
        {"(a*)+", "*+ operand could be empty"},
        {"(a|)+", "*+ operand could be empty"},
        {"(^)*", "*+ operand could be empty"},
        {"a**", "nested *?+"},
        {"a*?", "nested *?+"},
        {"a?+", "nested *?+"},
        {"*a", "?+* follows nothing"},
        {"a|*b", "?+* follows nothing"},
        {"(+a)", "?+* follows nothing"},
        {"?", "?+* follows nothing"},
        {"(a", "unmatched ()"},
        {"a)", "unmatched ()"},
        {"(a))", "unmatched ()"},
        {")", "unmatched ()"},
        {"[z-a]", "invalid [] range"},
        {"[ab-a]", "invalid [] range"},
        {"[abc", "unmatched []"},
        {"[", "unmatched []"},
        {"[]", "unmatched []"},
        {"[^", "unmatched []"},
        {"abc\\", "trailing \\"},
        {tenGroups.c_str(), "too many ()"},
        {tenNested.c_str(), "too many ()"},
    };
    for (const auto &c : cases) {
        Thrown t = compileError(c.pattern);
        ASSERT_TRUE(t.thrown) << c.pattern;
        EXPECT_EQ(t.text, c.text) << c.pattern;
        EXPECT_EQ(t.facility, "koRegexp") << c.pattern;
        EXPECT_EQ(t.severity, 0) << c.pattern;
        EXPECT_EQ(t.number, 0) << c.pattern;
        EXPECT_EQ(t.mask, KO_ERR_RUNTIME) << c.pattern;
    }
}

TEST(RegexpCompileError, NullPattern) {
    Thrown t = compileError(nullptr);
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.text, "NULL argument");
}

TEST(RegexpCompileError, NineGroupsAreAccepted) {
    EXPECT_FALSE(compileError("(a)(b)(c)(d)(e)(f)(g)(h)(i)").thrown);
    EXPECT_FALSE(compileError("(((((((((a)))))))))").thrown);
}

TEST(RegexpCompileError, SizeLimit) {
    // A literal of n characters needs magic 1 + BRANCH 3 + EXACTLY 3 + n + 1
    // + END 3 = n + 11 bytes; 32767 is too big.
    std::string fits(32755, 'a'), tooBig(32756, 'a');
    EXPECT_FALSE(compileError(fits.c_str()).thrown);
    Thrown t = compileError(tooBig.c_str());
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.text, "regexp too big");
    // Ranges count every member they add.
    std::string sets;
    for (int i = 0; i < 300; i++) sets += "[\x01-\x7f]";  // 131 bytes each
    EXPECT_EQ(compileError(sets.c_str()).text, "regexp too big");
}

TEST(RegexpExecError, NullArguments) {
    Compiled re("a");
    EXPECT_EQ(execError(nullptr, "a").text, "NULL parameter");
    EXPECT_EQ(execError(re.r, nullptr).text, "NULL parameter");
}

// Hand-made programs reach the matcher's checks that the compiler never
// produces.
struct FakeProgram {
    koRegexp r;
    unsigned char code[32];
    explicit FakeProgram(std::initializer_list<unsigned char> bytes) {
        memset(&r, 0, sizeof r);
        memset(code, 0, sizeof code);
        size_t i = 0;
        for (unsigned char b : bytes) code[i++] = b;
        r.program = code;
        r.size = (int)i;
    }
};

TEST(RegexpExecError, CorruptedPrograms) {
    FakeProgram badMagic({155, KO_RE_END, 0, 0});
    EXPECT_EQ(execError(&badMagic.r, "a").text, "corrupted program");

    FakeProgram badOpcode({KO_REGEXP_MAGIC, 50, 0, 0});
    EXPECT_EQ(execError(&badOpcode.r, "a").text, "memory corruption");

    FakeProgram openZero({KO_REGEXP_MAGIC, KO_RE_OPEN, 0, 3, KO_RE_END, 0, 0});
    EXPECT_EQ(execError(&openZero.r, "a").text, "memory corruption");

    // A literal that matches but has no next node.
    FakeProgram noNext({KO_REGEXP_MAGIC, KO_RE_EXACTLY, 0, 0, 'a', 0});
    EXPECT_EQ(execError(&noNext.r, "a").text, "corrupted pointers");

    // STAR over an operand that is not a one-character node.
    FakeProgram star({KO_REGEXP_MAGIC, KO_RE_STAR, 0, 6, KO_RE_BOL, 0, 0, KO_RE_END, 0, 0});
    EXPECT_EQ(execError(&star.r, "a").text, "internal foulup");
    // ... nor is a literal of other than one character (an empty one would
    // count on past the subject's terminator).
    FakeProgram starEmpty(
        {KO_REGEXP_MAGIC, KO_RE_STAR, 0, 7, KO_RE_EXACTLY, 0, 0, 0, KO_RE_END, 0, 0});
    EXPECT_EQ(execError(&starEmpty.r, "a").text, "internal foulup");
    FakeProgram plusPair(
        {KO_REGEXP_MAGIC, KO_RE_PLUS, 0, 9, KO_RE_EXACTLY, 0, 0, 'a', 'b', 0, KO_RE_END, 0, 0});
    EXPECT_EQ(execError(&plusPair.r, "ab").text, "internal foulup");

    FakeProgram sane({KO_REGEXP_MAGIC, KO_RE_EXACTLY, 0, 5, 'a', 0, KO_RE_END, 0, 0});
    int result = -1;
    EXPECT_FALSE(execError(&sane.r, "xa", &result).thrown);
    EXPECT_EQ(result, 1);
}

// ---------------------------------------------------------------------------
// Depth bound: loops that are not single characters recurse per repetition.
// ---------------------------------------------------------------------------

TEST(RegexpDepth, DeepMatchThrowsInsteadOfOverflowing) {
    Compiled re("(ab)*c");
    std::string deep;
    for (int i = 0; i < 200000; i++) deep += "ab";
    deep += 'c';
    int result = -1;
    Thrown t = execError(re.r, deep.c_str(), &result);
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.text, "regexp recursion too deep");
    EXPECT_EQ(t.facility, "koRegexp");
    EXPECT_EQ(t.mask, KO_ERR_RUNTIME);
}

TEST(RegexpDepth, ModerateLoopsMatchAndStateRecovers) {
    Compiled re("(ab)*c");
    std::string deep;
    for (int i = 0; i < 200000; i++) deep += "ab";
    execError(re.r, deep.c_str());  // leaves the matcher after a throw

    std::string ok;
    for (int i = 0; i < 1000; i++) ok += "ab";
    ok += 'c';
    koRegexpMatch m;
    ASSERT_EQ(koRegexpExec(re.r, &m, ok.c_str()), 1);
    EXPECT_EQ(m.end[0] - m.start[0], (long)ok.size());
    EXPECT_EQ(groupText(m, 1), "ab");
    EXPECT_EQ(m.start[1] - ok.c_str(), (long)ok.size() - 3);
}

TEST(RegexpDepth, LoopFreeProgramsStayWithinTheBound) {
    // The most repetition nodes one program can hold, each a level deep.
    std::string pattern;
    while (pattern.size() + 2 <= 2 * 5400) pattern += ".*";
    Thrown t = compileError(pattern.c_str());
    ASSERT_FALSE(t.thrown) << t.text;
    Compiled re(pattern.c_str());
    int result = -1;
    t = execError(re.r, "abc", &result);
    EXPECT_FALSE(t.thrown) << t.text;
    EXPECT_EQ(result, 1);
}

TEST(RegexpDepth, SingleCharacterLoopsNeedNoDepth) {
    // STAR and PLUS count without recursion: a long run is no problem.
    Compiled re("^a*b+$");
    std::string s(300000, 'a');
    s += std::string(300000, 'b');
    koRegexpMatch m;
    EXPECT_EQ(koRegexpExec(re.r, &m, s.c_str()), 1);
}

// ---------------------------------------------------------------------------
// Submatch
// ---------------------------------------------------------------------------

TEST(RegexpSubmatch, CopyCutAndEmpty) {
    Compiled re("(abcdefg)(x*)(y)?");
    koRegexpMatch m;
    ASSERT_EQ(koRegexpExec(re.r, &m, "abcdefg"), 1);
    char buf[16];

    memset(buf, '#', sizeof buf);
    EXPECT_EQ(koRegexpSubmatch(&m, 1, buf, 6), -1);
    EXPECT_STREQ(buf, "abcde");

    EXPECT_EQ(koRegexpSubmatch(&m, 1, buf, 8), 1);  // 7 characters fit in 8
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(koRegexpSubmatch(&m, 1, buf, 7), -1);
    EXPECT_STREQ(buf, "abcdef");

    memset(buf, '#', sizeof buf);
    EXPECT_EQ(koRegexpSubmatch(&m, 2, buf, sizeof buf), 0);  // empty group
    EXPECT_STREQ(buf, "");
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(koRegexpSubmatch(&m, 3, buf, sizeof buf), 0);  // unset group
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(koRegexpSubmatch(&m, 10, buf, sizeof buf), 0);  // no such group
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(koRegexpSubmatch(&m, 0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abcdefg");

    buf[0] = '#';
    EXPECT_EQ(koRegexpSubmatch(&m, 1, buf, 1), -1);  // room for the terminator only
    EXPECT_STREQ(buf, "");
}

// ---------------------------------------------------------------------------
// The patterns the library itself depends on
// ---------------------------------------------------------------------------

TEST(RegexpLibraryPatterns, DirectivePattern) {
    Compiled re(
        "^%(([1-9][0-9]?)\\$)?([-+ #0]*)?([0-9]*|\\*|\\*[1-9][0-9]?\\$)?"
        "(\\.([0-9]*|\\*|\\*[1-9][0-9]?\\$))?([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])");
    struct {
        const char *subject;
        const char *whole;  // nullptr: no match
        const char *pos, *flags, *width, *prec, *conv;
    } cases[] = {
        {"%5.2f rest", "%5.2f", nullptr, "", "5", "2", "f"},
        {"%-08.3ld", "%-08.3ld", nullptr, "-0", "8", "3", "ld"},
        {"%2$*1$d %1$d", "%2$*1$d", "2", "", "*1$", nullptr, "d"},
        {"%Lx", "%Lx", nullptr, "", "", nullptr, "Lx"},
        {"%.*s", "%.*s", nullptr, "", "", "*", "s"},
        {"%hn", "%hn", nullptr, "", "", nullptr, "hn"},
        {"%q", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"%n", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"%0$d", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"x%d", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        koRegexpMatch m;
        int r = koRegexpExec(re.r, &m, c.subject);
        if (!c.whole) {
            EXPECT_EQ(r, 0) << c.subject;
            continue;
        }
        ASSERT_EQ(r, 1) << c.subject;
        EXPECT_EQ(groupText(m, 0), c.whole) << c.subject;
        EXPECT_EQ(groupText(m, 2), c.pos ? c.pos : "<unset>") << c.subject;
        EXPECT_EQ(groupText(m, 3), c.flags) << c.subject;
        EXPECT_EQ(groupText(m, 4), c.width) << c.subject;
        EXPECT_EQ(groupText(m, 6), c.prec ? c.prec : "<unset>") << c.subject;
        EXPECT_EQ(groupText(m, 7), c.conv) << c.subject;
    }
}

TEST(RegexpLibraryPatterns, VersionAndDefinitionLine) {
    Compiled version("^([0-9]+)\\.([0-9]+)\\.([0-9]+)$");
    koRegexpMatch m;
    ASSERT_EQ(koRegexpExec(version.r, &m, "12.3.45"), 1);
    EXPECT_EQ(groupText(m, 1), "12");
    EXPECT_EQ(groupText(m, 2), "3");
    EXPECT_EQ(groupText(m, 3), "45");
    EXPECT_EQ(koRegexpExec(version.r, &m, "5.0"), 0);
    EXPECT_EQ(koRegexpExec(version.r, &m, "5.0.0 "), 0);

    Compiled define(
        "^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+(-([12])|([0-9]+))"
        "[ \t]+/\\*[ \t]*\"");
    const char *line = "#define KOLIB_VERSION 7 /* \"5.1.2\" */";
    ASSERT_EQ(koRegexpExec(define.r, &m, line), 1);
    EXPECT_EQ(*(m.end[0] - 1), '"');
    EXPECT_EQ(m.end[0] - line, 28);
    EXPECT_EQ(koRegexpExec(define.r, &m, "#define X -3 /* \"1\" */"), 0);
    EXPECT_EQ(koRegexpExec(define.r, &m, "# \tdefine X -2 /* \"1\" */"), 1);
    EXPECT_EQ(groupText(m, 2), "2");
    EXPECT_EQ(koRegexpExec(define.r, &m, "#define 9X 1 /* \"1\" */"), 0);
}

}  // namespace
