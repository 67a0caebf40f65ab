// String utilities: comparison, copying, searching, wildcards, tokens,
// trimming, unquoting and the environment read.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kolib/strings.h"
#include "platform/platform.h"
#include "support/platform_override.h"

namespace {

// The size counts the NUL: with 4, three characters are copied and the fourth byte ends the
// string.
TEST(StrCopyN, TruncatesAndTerminates) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(koStrCopyN(buf, "abcdef", 4), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');  // nothing written past n bytes
}

TEST(StrCopyN, NulFillsToNAndNullIsEmpty) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    koStrCopyN(buf, "ab", 6);
    // The explicit length of 6 makes the comparison cover the padding NULs; a C string comparison
    // would stop at the first one.
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(buf[6], 'x');
    koStrCopyN(buf, NULL, 3);
    EXPECT_STREQ(buf, "");
    buf[0] = 'q';
    // With a size of 1 there is room for the NUL alone, so no character is copied.
    koStrCopyN(buf, "abc", 1);
    EXPECT_EQ(buf[0], '\0');
}

TEST(StrCase, LowerTouchesOnlyAsciiLetters) {
    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so they catch a range check that is
    // off by one. The byte 0xC9 lies outside ASCII and must stay as it is.
    char s[] = "AbZ@[1\xc9";
    EXPECT_EQ(koStrLower(s), s);
    EXPECT_STREQ(s, "abz@[1\xc9");
    EXPECT_EQ(koStrLower(NULL), nullptr);
}

char *upperCalledWith;
// Changes the first character and leaves the rest, so the result "#y" shows that koStrUpper does
// no upper-casing of its own around the platform call. The pointer is kept to show that the
// caller's own buffer was passed on.
void fakeUpper(char *s) {
    upperCalledWith = s;
    s[0] = '#';
}

TEST(StrCase, UpperGoesThroughThePlatform) {
    char s[] = "abc";
    EXPECT_EQ(koStrUpper(s), s);
    EXPECT_STREQ(s, "ABC");
    char t[] = "xy";
    {
        // The inner block ends the life of the override right after the one call that needs it.
        support::PlatformOverride upper(&koPlatform::strUpper, fakeUpper);
        koStrUpper(t);
    }
    EXPECT_EQ(upperCalledWith, t);
    EXPECT_STREQ(t, "#y");
    EXPECT_EQ(koStrUpper(NULL), nullptr);
}

// The expected value is the exact result, not just its sign.
struct NCaseCase {
    const char *a, *b;
    int n, expected;
};

// Letters are compared as upper case, so 'c' against 'D' gives 'C' - 'D', which is -1. When one
// string ends first the result is plain -1 or 1, not a difference with the NUL. Null sorts before
// a string and equals another null, and a count of 0 makes any two of these strings equal.
TEST(StrNCaseCmp, Table) {
    const char *same = "same";
    const NCaseCase cases[] = {
        {"abc", "ABD", 2, 0},
        {"abc", "ABD", 3, 'C' - 'D'},
        {"ABD", "abc", 3, 'D' - 'C'},
        {"ab", "abc", 5, -1},
        {"abc", "ab", 5, 1},
        {"abc", "abc", 5, 0},
        {"abc", "abd", 0, 0},
        {NULL, "a", 3, -1},
        {"a", NULL, 3, 1},
        {NULL, NULL, 3, 0},
        {same, same, 3, 0},
        {"", "", 3, 0},
        // Signed bytes: 0xE9 is -23, below every ASCII character.
        {"\xe9", "a", 1, -23 - 'A'},
        // Only lower-case letters fold: '[' and '{' stay apart from letters.
        {"{", "[", 1, '{' - '['},
    };
    for (const NCaseCase &c : cases)
        EXPECT_EQ(koStrNCaseCmp(c.a, c.b, c.n), c.expected)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)") << " n=" << c.n;
}

TEST(StrEqual, NullsPointersAndCase) {
    // The C entry points take strings; C++ adds untyped overloads for tables.
    int (*eq)(const char *, const char *) = koStrEqual;
    // The pointer's type picks the overload for strings; the same name assigned to keyEq below
    // picks the untyped one.
    int (*caseEq)(const char *, const char *) = koStrCaseEqual;
    const char *p = "x";
    EXPECT_EQ(eq(NULL, NULL), 1);
    EXPECT_EQ(eq(p, p), 1);
    EXPECT_EQ(eq("ab", "ab"), 1);
    EXPECT_EQ(eq("ab", "aB"), 0);
    EXPECT_EQ(eq("ab", "abc"), 0);
    EXPECT_EQ(eq(NULL, "ab"), 0);
    // Null is not the same as the empty string here; it equals only another null.
    EXPECT_EQ(eq("", NULL), 0);
    EXPECT_EQ(caseEq("aBc", "AbC"), 1);
    EXPECT_EQ(caseEq("ab", "abc"), 0);
    EXPECT_EQ(caseEq("abc", "ab"), 0);
    // The two characters differ just in bit 0x20, as 'A' and 'a' do, so folding by masking that
    // bit without checking for a letter would wrongly call them equal.
    EXPECT_EQ(caseEq("@", "`"), 0);  // 0x40 and 0x60 are not a case pair
    EXPECT_EQ(caseEq(NULL, NULL), 1);
    EXPECT_EQ(caseEq(NULL, "a"), 0);
    int (*keyEq)(const void *, const void *) = koStrCaseEqual;
    EXPECT_EQ(keyEq("Key", "kEY"), 1);
    EXPECT_EQ(keyEq("Key", NULL), 0);
}

TEST(StrSearch, SkipSpacePBrkChr) {
    const char *s = " \t\n\v\f\rx y";
    EXPECT_EQ(koStrSkipSpace(s), s + 6);
    EXPECT_EQ(koStrSkipSpace(NULL), nullptr);

    const char *t = "ab,cd;e";
    // The earliest match in the text wins, not the first character of the set: ';' is listed
    // first, but the comma at offset 2 comes before it.
    EXPECT_EQ(koStrPBrk(t, ";,"), t + 2);
    EXPECT_EQ(koStrPBrk(t, "xyz"), nullptr);
    EXPECT_EQ(koStrPBrk(NULL, ","), nullptr);
    EXPECT_EQ(koStrPBrk(t, NULL), nullptr);

    EXPECT_EQ(koStrChr(t, 'c'), t + 3);
    // The terminator counts as part of the string, so searching for NUL gives the end, offset 7,
    // and not null.
    EXPECT_EQ(koStrChr(t, '\0'), t + 7);
    EXPECT_EQ(koStrChr(t, 'z'), nullptr);
    EXPECT_EQ(koStrChr(NULL, 'a'), nullptr);
}

TEST(StrSearch, SkipSpaceOfEmptyIsItsTerminator) {
    const char *e = "";
    EXPECT_EQ(koStrSkipSpace(e), e);
}

TEST(StrReverse, OddEvenAndEmpty) {
    // Writable arrays are needed because the reversal happens in place. The lengths 5, 4, 0 and 1
    // cover a middle character that stays put, an even swap and nothing to swap.
    char a[] = "abcde", b[] = "abcd", c[] = "", d[] = "z";
    koStrReverse(a);
    koStrReverse(b);
    koStrReverse(c);
    koStrReverse(d);
    EXPECT_STREQ(a, "edcba");
    EXPECT_STREQ(b, "dcba");
    EXPECT_STREQ(c, "");
    EXPECT_STREQ(d, "z");
}

// The result is an index, -1 for no match or -2 for an ambiguous abbreviation. "beta" gives 1
// although it also begins "betamax", while "bet" begins two entries and gives -2. A word longer
// than the entry, such as "alphabet", is no match. Case is ignored.
TEST(StrListFind, ExactBeatsAbbreviationAndAmbiguity) {
    const char *list[] = {"alpha", "beta", "betamax"};
    struct {
        const char *word;
        int expected;
    } cases[] = {
        {"beta", 1},  {"al", 0},      {"bet", -2},      {"x", -1},  {"ALPHA", 0},
        {"betam", 2}, {"BetaMax", 2}, {"alphabet", -1}, {NULL, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(koStrListFind(c.word, list, 3), c.expected) << (c.word ? c.word : "(null)");
    EXPECT_EQ(koStrListFind("a", list, 0), -1);
    EXPECT_EQ(koStrListFind("be", list, 2), 1);  // betamax is beyond count
}

TEST(StrListFind, NullEntryEndsTheList) {
    const char *list[] = {"one", NULL, "two"};
    // The count of 3 would reach "two", but the null at index 1 stops the search first.
    EXPECT_EQ(koStrListFind("two", list, 3), -1);
    EXPECT_EQ(koStrListFind("o", list, 3), 0);
}

struct MatchCase {
    const char *pattern, *s;
    int expected;
};

// A pattern must cover the whole subject, so "*.c" rejects "main.cc". For "*x*y" against "xxyxy"
// the first y, at offset 2, is not the end; the second star has to stretch to "xyx" so that y
// meets the last character.
TEST(StrMatch, Table) {
    const MatchCase cases[] = {
        {"*.c", "main.c", 1},
        {"*.c", "main.cc", 0},
        {"*.c", ".c", 1},
        {"a?c", "ac", 0},
        {"a?c", "abc", 1},
        {"*", "", 1},
        {"**", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {"a", "", 0},
        {"?", "", 0},
        {"*?", "", 0},
        {"*?", "x", 1},
        {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyyd", 0},
        {"a*b*c", "abc", 1},
        {"*ab", "aab", 1},  // the star must give back a character
        {"*aab", "aaab", 1},
        {"a*a", "a", 0},
        {"a*", "a", 1},
        {"*a", "", 0},
        {"*x*y", "xxyxy", 1},
        {"*x*y", "xxyxz", 0},
        {"abc", "ABC", 0},
        {"[a]", "[a]", 1},  // no classes
        {"\\*", "\\x", 1},  // no escapes: the backslash is literal
        {"\\*", "*", 0},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(koStrMatch(c.pattern, c.s), c.expected) << c.pattern << " vs " << c.s;
}

// Null matches only null: a lone star does not accept it, and a null pattern does not match the
// empty string.
TEST(StrMatch, Nulls) {
    EXPECT_EQ(koStrMatch(NULL, NULL), 1);
    EXPECT_EQ(koStrMatch("*", NULL), 0);
    EXPECT_EQ(koStrMatch(NULL, ""), 0);
    EXPECT_EQ(koStrCaseMatch(NULL, NULL), 1);
    EXPECT_EQ(koStrCaseMatch("*", NULL), 0);
}

TEST(StrMatch, ManyStarsNeitherOverflowNorHang) {
    // A star-heavy pattern against a long subject that fails at the very end:
    // a naive backtracking matcher takes exponential time or deep recursion.
    std::string pattern;
    // The pattern asks for at least 20000 a's and a final b. The 30000 a's alone fail for want of
    // the b; once it is added, the stars take up the 10000 a's left over.
    for (int i = 0; i < 20000; i++) pattern += "a*";
    pattern += "b";
    std::string s(30000, 'a');
    EXPECT_EQ(koStrMatch(pattern.c_str(), s.c_str()), 0);
    s += 'b';
    EXPECT_EQ(koStrMatch(pattern.c_str(), s.c_str()), 1);
}

TEST(StrCaseMatch, IgnoresCaseOnBothSides) {
    EXPECT_EQ(koStrCaseMatch("*.C", "main.c"), 1);
    EXPECT_EQ(koStrCaseMatch("M?IN.*", "main.c"), 1);
    EXPECT_EQ(koStrCaseMatch("*.h", "MAIN.C"), 0);
}

TEST(StrToken, SkipsDelimitersAndCutsToSize) {
    const char *text = ",,ab,cd";
    // A two-byte buffer keeps one character of "ab", but the whole token is still passed over. The
    // returned position is the delimiter at offset 4, not the one after it; the next call skips
    // that comma itself and reads "cd" up to offset 7.
    char out[2];
    const char *p = koStrToken(text, out, sizeof out, ",");
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(p, text + 4);
    char big[16];
    p = koStrToken(p, big, sizeof big, ",");
    EXPECT_STREQ(big, "cd");
    EXPECT_EQ(p, text + 7);
    // Old content is put in so that the check below proves the buffer is emptied when no token is
    // left.
    strcpy(big, "junk");
    EXPECT_EQ(koStrToken(p, big, sizeof big, ","), nullptr);
    EXPECT_STREQ(big, "");
}

TEST(StrToken, OnlyDelimitersAndNulls) {
    char out[8] = "junk";
    EXPECT_EQ(koStrToken(" ; ;", out, sizeof out, " ;"), nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(koStrToken(NULL, out, sizeof out, ";"), nullptr);
    // Several delimiters; the token ends at the first one.
    const char *t = "a b;c";
    // The order of the delimiters does not matter: the blank at offset 1 comes first in the text,
    // though ';' comes first in the set.
    EXPECT_EQ(koStrToken(t, out, sizeof out, "; "), t + 1);
    EXPECT_STREQ(out, "a");
}

TEST(StrTrim, InPlaceAndCopy) {
    char blanks[] = "   ";
    EXPECT_STREQ(koStrTrim(blanks), "");
    char s[] = " \t a b \r\n";
    // Trimming cuts the tail by writing a NUL and skips the front by returning a later pointer
    // into the same array. The leading blanks stay in s, so for heap memory the original pointer,
    // not the result, would be the one to free.
    char *r = koStrTrim(s);
    EXPECT_EQ(r, s + 3);
    EXPECT_STREQ(r, "a b");
    EXPECT_STREQ(s, " \t a b");
    EXPECT_EQ(koStrTrim(NULL), nullptr);

    const char *src = "  x y\t";
    // The copy leaves its source untouched, which a string literal requires, and is released with
    // koStrFree. Blank text still gives an allocated empty string; null gives null.
    char *d = koStrTrimDup(src);
    EXPECT_STREQ(d, "x y");
    EXPECT_STREQ(src, "  x y\t");
    koStrFree(d);
    d = koStrTrimDup(" \n ");
    EXPECT_STREQ(d, "");
    koStrFree(d);
    EXPECT_EQ(koStrTrimDup(NULL), nullptr);
}

struct UnquoteCase {
    const char *text;
    // With open and close both 0, a leading quote of either kind sets the closing character, and
    // text without one is read to its end.
    int size, open, close;
    const char *out;  // expected output
    int rest;         // offset of the returned position, -1 for null
};

TEST(StrUnquote, Table) {
    // Size allows size - 1 steps, and a step may write nothing: in the row with size 3, 'a' and
    // the continuation use both, so "a" is the output and offset 3 the position. Running out of
    // steps still returns a position, while reaching the end without the closing quote returns
    // null and keeps the text read so far. Octal \101 is 65, 'A'.
    const UnquoteCase cases[] = {
        {"\"a\\n\\101b\" tail", 64, 0, 0, "a\nAb", 10},
        {"\"a\\n\\101b", 64, 0, 0, "a\nAb", -1},            // unterminated
        {"plain \\t text", 64, 0, 0, "plain \t text", 13},  // no quote: to the end
        {"'a\"b' x", 64, 0, 0, "a\"b", 5},
        {"\"a\\\"b\"", 64, 0, 0, "a\"b", 6},  // escaped closing quote
        {"xx<abc<yy", 64, '<', 0, "abc", 7},  // open doubles as close
        {"no open here", 64, '<', 0, "", -1},
        {"abc]rest", 64, 0, ']', "abc", 4},
        {"\"abcdef\"", 4, 0, 0, "abc", 4},  // size - 1 steps
        {"\"abc\"", 1, 0, 0, "", 1},        // size 1: nothing read
        {"a\\\nbc", 3, 0, 0, "a", 3},       // a continuation counts a step
        {"a\\\nb", 64, 0, 0, "ab", 4},
        {"\\400", 64, 0, 0, " 0", 4},         // 040, then 0 would pass 255
        {"\\1234", 64, 0, 0, "S4", 5},        // at most three digits
        {"\\8\\q\\\\", 64, 0, 0, "8q\\", 6},  // other characters stand as they are
        {"\\v\\b\\r\\f", 64, 0, 0, "\v\b\r\f", 8},
        {"ab\\", 64, 0, 0, "ab", 3},  // trailing backslash ends it
        {"\"ab\\", 64, 0, 0, "ab", -1},
    };
    for (const UnquoteCase &c : cases) {
        char out[64];
        // The filler makes sure that a terminator found in the output was written by the call and
        // was not there before.
        memset(out, 'x', sizeof out);
        const char *r = koStrUnquote(c.text, out, c.size, c.open, c.close);
        EXPECT_STREQ(out, c.out) << c.text;
        // -1 stands for a null result and must not be added to the text pointer.
        if (c.rest < 0) EXPECT_EQ(r, nullptr) << c.text;
        else EXPECT_EQ(r, c.text + c.rest) << c.text;
    }
}

TEST(StrUnquote, OctalZeroAndBadArguments) {
    char out[8];
    const char *t = "\"\\0x\"";
    EXPECT_EQ(koStrUnquote(t, out, sizeof out, 0, 0), t + 5);
    // An escaped zero puts a real NUL in the output, so the bytes are checked one at a time; as a
    // C string the result would look empty and hide the 'x' behind it.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
    EXPECT_EQ(koStrUnquote(NULL, out, 8, 0, 0), nullptr);
    EXPECT_EQ(koStrUnquote("a", NULL, 8, 0, 0), nullptr);
    EXPECT_EQ(koStrUnquote("a", out, 0, 0, 0), nullptr);
}

// Null means unset or empty, while a value too long for the buffer gives a non-null empty string,
// so a caller can tell the two apart.
TEST(GetEnv, EmptyIsUnsetAndValuesMustFit) {
    // The variable might have been set in the environment the test was started from.
    unsetenv("KO_STRINGS_TEST_VAR");
    EXPECT_EQ(koGetEnv("KO_STRINGS_TEST_VAR"), nullptr);
    setenv("KO_STRINGS_TEST_VAR", "", 1);
    EXPECT_EQ(koGetEnv("KO_STRINGS_TEST_VAR"), nullptr);
    setenv("KO_STRINGS_TEST_VAR", "value", 1);
    char *v = koGetEnv("KO_STRINGS_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "value");
    // The buffer holds 8096 bytes: 8095 characters fit, 8096 read as "".
    std::string fits(8095, 'f');
    setenv("KO_STRINGS_TEST_VAR", fits.c_str(), 1);
    v = koGetEnv("KO_STRINGS_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v), fits);
    std::string tooLong(8096, 't');
    setenv("KO_STRINGS_TEST_VAR", tooLong.c_str(), 1);
    v = koGetEnv("KO_STRINGS_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");
    unsetenv("KO_STRINGS_TEST_VAR");
    // One shared buffer: the next call overwrites it.
    setenv("KO_STRINGS_TEST_A", "first", 1);
    setenv("KO_STRINGS_TEST_B", "second", 1);
    char *a = koGetEnv("KO_STRINGS_TEST_A");
    char *b = koGetEnv("KO_STRINGS_TEST_B");
    // Both pointers are the same buffer, so the text read through a has become "second". A caller
    // that needs a value beyond the next call must copy it first.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "second");
    // The environment belongs to the whole process, so the variables are removed to keep them from
    // later tests.
    unsetenv("KO_STRINGS_TEST_A");
    unsetenv("KO_STRINGS_TEST_B");
}

}  // namespace
