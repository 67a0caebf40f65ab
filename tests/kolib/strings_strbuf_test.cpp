// String buffers: growth, appending, the join buffers, and the quoted-word
// writer and reader that give each other's words back.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kolib/exit.h"
#include "kolib/strbuf.h"
#include "kolib/strings.h"

namespace {

// A growing append sets the capacity to twice the length it needs, not twice the old capacity: 3
// characters give 6, and 5 characters give 10 where doubling the old 4 would give 8.
TEST(StrBuf, GrowthDoublesTheNeededLength) {
    koStrBuf *b = koStrBufNew(0);
    EXPECT_EQ(b->capacity, 0);
    EXPECT_STREQ(koStrBufText(b), "");
    koStrBufAppend(b, "abc");
    EXPECT_EQ(b->capacity, 6);
    EXPECT_EQ(b->length, 3);
    EXPECT_STREQ(koStrBufText(b), "abc");
    koStrBufFree(b);

    b = koStrBufNew(4);
    koStrBufAppend(b, "abcd");
    // Capacity counts characters without the terminating NUL, which is why four characters fit a
    // capacity of 4 and still read back as a C string.
    EXPECT_EQ(b->capacity, 4);  // fits exactly: no growth
    koStrBufAppendChar(b, 'e');
    EXPECT_EQ(b->capacity, 10);
    EXPECT_EQ(b->length, 5);
    EXPECT_STREQ(koStrBufText(b), "abcde");
    koStrBufFree(b);
}

TEST(StrBuf, ClearKeepsCapacityAndGrowKeepsText) {
    koStrBuf *b = koStrBufNew(2);
    koStrBufAppend(b, "hello world");
    // The value is saved because the check is that clearing leaves it alone, whatever growth made
    // it.
    int cap = b->capacity;
    koStrBufClear(b);
    EXPECT_EQ(b->length, 0);
    EXPECT_EQ(b->capacity, cap);
    EXPECT_STREQ(koStrBufText(b), "");
    koStrBufAppend(b, "xyz");
    // The argument is a needed length, so it goes through the same doubling as an append: 100
    // becomes 200.
    koStrBufGrow(b, 100);
    EXPECT_EQ(b->capacity, 200);
    EXPECT_STREQ(koStrBufText(b), "xyz");
    // A needed length below the text's own is raised to it.
    koStrBufGrow(b, 1);
    // Growing can also shrink. The request for 1 is raised to the 3 characters of "xyz" and then
    // doubled, so the capacity falls from 200 to 6 without cutting the text.
    EXPECT_EQ(b->capacity, 6);
    EXPECT_STREQ(koStrBufText(b), "xyz");
    koStrBufFree(b);
    koStrBufFree(NULL);
}

// Starting at capacity 1 forces repeated growth between single characters and short strings. "--"
// goes in when i is 0, 100, up to 1900, which is 20 times, so the final length is 2000 + 40 =
// 2040.
TEST(StrBuf, ManyAppendsAndLongTexts) {
    koStrBuf *b = koStrBufNew(1);
    std::string expected;
    for (int i = 0; i < 2000; i++) {
        char c = (char)('a' + i % 26);
        koStrBufAppendChar(b, c);
        expected += c;
        if (i % 100 == 0) {
            koStrBufAppend(b, "--");
            expected += "--";
        }
    }
    EXPECT_EQ(std::string(koStrBufText(b)), expected);
    EXPECT_EQ(b->length, (int)expected.size());
    EXPECT_GE(b->capacity, b->length);
    koStrBufFree(b);
}

TEST(StrBuf, AppendingItsOwnTextWhileGrowing) {
    koStrBuf *b = koStrBufNew(3);
    koStrBufAppend(b, "abc");
    // Length and capacity are both 3 here and 6 is needed, so the source points into storage that
    // growth replaces. It must stay readable until it has been copied.
    koStrBufAppend(b, koStrBufText(b));  // the text moves while being copied
    EXPECT_STREQ(koStrBufText(b), "abcabc");
    // This needs 8 characters and the capacity is already 12, so nothing moves. The source "bc"
    // ends at the very NUL that the first appended character overwrites, so a copy that runs until
    // it meets the NUL would not stop there.
    koStrBufAppend(b, koStrBufText(b) + 4);
    EXPECT_STREQ(koStrBufText(b), "abcabcbc");
    koStrBufFree(b);
}

TEST(StrJoin, PreviousResultMayBeAnArgument) {
    char *r = koStrJoin("ab", NULL);
    EXPECT_STREQ(r, "ab");
    r = koStrJoin(r, "c");
    EXPECT_STREQ(r, "abc");
    r = koStrJoin("<", r);
    EXPECT_STREQ(r, "<abc");
    // Both arguments are the previous result, so neither may be overwritten before it has been
    // read twice. A null argument counts as empty text.
    r = koStrJoin(r, r);
    EXPECT_STREQ(r, "<abc<abc");
    EXPECT_STREQ(koStrJoin(NULL, NULL), "");
    std::string big(1000, 'x');
    r = koStrJoin(big.c_str(), big.c_str());
    EXPECT_EQ(std::string(r), big + big);
}

// With the exit registry on (KO_MEMDBG or KO_PURIFY) running the handlers
// releases the join buffers; a later join must not use them.
TEST(StrJoin, WorksAgainAfterExitHandlersRan) {
    // This join comes first so that the buffers have been used before the handlers run.
    EXPECT_STREQ(koStrJoin("a", "b"), "ab");
    koExitHandlersRun();
    EXPECT_STREQ(koStrJoin("c", "d"), "cd");
    EXPECT_STREQ(koStrJoin(koStrJoin("e", NULL), "f"), "ef");
}

struct TokenStep {
    const char *word;  // expected word, null when the call returns null
    int rest;          // offset of the returned position
};

// Each returned position is fed to the next call, so a wrong offset also spoils the words after
// it. Offsets count from the start of the text. One buffer serves the whole walk: a word must
// replace the one before it, and a word longer than 4 makes the buffer grow.
void expectTokens(const char *text, const char *delims, const std::vector<TokenStep> &steps) {
    koStrBuf *b = koStrBufNew(4);
    const char *p = text;
    for (const TokenStep &s : steps) {
        const char *r = koStrBufToken(p, b, delims);
        // A null word ends the walk. The buffer must then be empty, and rest is not looked at.
        if (s.word == NULL) {
            EXPECT_EQ(r, nullptr) << "text: " << text;
            EXPECT_STREQ(koStrBufText(b), "");
            break;
        }
        ASSERT_NE(r, nullptr) << "text: " << text;
        EXPECT_STREQ(koStrBufText(b), s.word) << "text: " << text;
        EXPECT_EQ(r - text, s.rest) << "text: " << text;
        p = r;
    }
    koStrBufFree(b);
}

TEST(StrBufToken, QuotedWordAndDelimiters) {
    // two blanks, "a b", a blank, c
    expectTokens("  \"a b\" c", " ", {{"a b", 8}, {"c", 9}, {NULL, 0}});
}

// The returned position lies past the delimiters that follow a word: in "x,,y" the first call
// gives 3, the offset of y. A backslash escapes a quote or another backslash and is otherwise
// kept, as in a\nb.
TEST(StrBufToken, Cases) {
    expectTokens("\"\" x", " ", {{"", 3}, {"x", 4}, {NULL, 0}});  // the empty word
    expectTokens("\"open rest", " ", {{"open rest", 10}, {NULL, 0}});
    expectTokens("a\\\"b", " ", {{"a\"b", 4}});
    expectTokens("a\\nb", " ", {{"a\\nb", 4}});  // stays four characters
    expectTokens("a\\\\b", " ", {{"a\\b", 4}});
    expectTokens("ab\\", " ", {{"ab\\", 3}});              // trailing backslash kept
    expectTokens("a\"b c", " ", {{"a\"b", 4}, {"c", 5}});  // quote inside a word is plain
    expectTokens("\"a\\\"b\" z", " ", {{"a\"b", 7}, {"z", 8}});
    expectTokens("x,,y", ",", {{"x", 3}, {"y", 4}});
    expectTokens("   ", " ", {{NULL, 0}});
    expectTokens("", " ", {{NULL, 0}});
    expectTokens("\"a\"b", " ", {{"a", 3}, {"b", 4}});  // a closing quote ends the word
}

TEST(StrBufQuote, Cases) {
    const struct {
        const char *in;
        int flags;
        const char *specials;
        const char *out;
    } cases[] = {
        {"a b", KO_QUOTE_QUOTES, " ", "\"a b\""},
        {"", KO_QUOTE_QUOTES, " ", "\"\""},
        {"x\"y", KO_QUOTE_QUOTES, " ", "x\\\"y"},
        {"a\\b", KO_QUOTE_QUOTES, " ", "a\\\\b"},
        {"$a$", KO_QUOTE_DOLLAR, NULL, "$$a$$"},
        {"a $\"", KO_QUOTE_DOLLAR | KO_QUOTE_QUOTES, " ", "\"a $$\\\"\""},
        {"a b\"", 0, " ", "a b\""},  // no flags: as it stands
        {"", KO_QUOTE_DOLLAR, " ", ""},
        {"plain", KO_QUOTE_QUOTES, NULL, "plain"},
        {"", KO_QUOTE_QUOTES, NULL, "\"\""},
    };
    for (const auto &c : cases) {
        koStrBuf *b = koStrBufNew(0);
        // The bracket shows that quoting appends to the text already in the buffer.
        koStrBufAppend(b, "[");
        koStrBufQuote(c.in, b, c.flags, c.specials);
        EXPECT_EQ(std::string(koStrBufText(b)), std::string("[") + c.out) << c.in;
        koStrBufFree(b);
    }
}

// The words are written on one line and read back in order. The specials given to the writer must
// match the reader's delimiters, or a word holding a blank or a tab would come back in pieces.
TEST(StrBufQuote, TokenReadsBackWhatQuoteWrote) {
    const std::vector<std::string> words = {
        "plain",     "",      "a b",    "x\"y",         "\"",         "\"\"",  "\\", "a\\", "\\\"",
        "tab\there", " lead", "trail ", "ends with \\", "\"quoted\"", "a\\nb", "$x", "  ",
    };
    koStrBuf *line = koStrBufNew(0);
    for (const std::string &w : words) {
        koStrBufQuote(w.c_str(), line, KO_QUOTE_QUOTES, " \t");
        koStrBufAppendChar(line, ' ');
    }
    koStrBuf *word = koStrBufNew(0);
    // From here on p points into the text of line, so line must not be changed or freed until the
    // last word is read.
    const char *p = koStrBufText(line);
    for (const std::string &w : words) {
        p = koStrBufToken(p, word, " \t");
        ASSERT_NE(p, nullptr) << "missing word: " << w;
        EXPECT_EQ(std::string(koStrBufText(word)), w) << "line: " << koStrBufText(line);
    }
    EXPECT_EQ(koStrBufToken(p, word, " \t"), nullptr);
    koStrBufFree(word);
    koStrBufFree(line);
}

}  // namespace
