// Message definition lines and version strings.
#include <gtest/gtest.h>

#include <string>

#include "kolib/error.h"
#include "kolib/msg.h"

namespace {

TEST(MsgDefineText, PointsAtTheOpeningQuoteOfADefinitionLine) {
    struct Case {
        const char *line;
        bool definition;
    };
    const Case cases[] = {
        {"#define NAME 1001 /* \"[E]text\" */", true},
        {"#define NAME -1 /* \"5.0.0\" */", true},
        {"#define NAME -2 /* \"kolib\" */", true},
        {"#  define _N_2 0 /*\"x\"", true},        // blanks optional around "/*" contents
        {"#\tdefine\tN\t42\t/*\t\"x\" */", true},  // tabs are blanks
        {"#define NAME -3 /* \"5.0\" */", false},  // only -1 and -2 are negative numbers
        {"#define NAME -12 /* \"x\" */", false},
        {"#define NAME - 1 /* \"x\" */", false},
        {"#define 1NAME 1001 /* \"x\" */", false},  // identifier starts with a digit
        {" #define NAME 1001 /* \"x\" */", false},  // "#" must start the line
        {"#define NAME 1001/* \"x\" */", false},    // a blank before the comment
        {"#define NAME 1001 /* x */", false},       // no quote
        {"#define NAME 1001 // \"x\"", false},
        {"#defineNAME 1001 /* \"x\" */", false},
        {"#define NAME 10a1 /* \"x\" */", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const char *text = koMsgDefineText(c.line);
        if (c.definition) {
            ASSERT_NE(text, c.line);
            EXPECT_EQ(text - c.line, (long)std::string(c.line).find('"'));
        } else {
            EXPECT_EQ(text, c.line);
        }
    }
}

TEST(MsgParseVersion, ThreeNumbersOrNone) {
    struct Case {
        const char *text;
        int major, minor, patch;
    };
    const Case cases[] = {
        {"5.0.0", 5, 0, 0},
        {"12.3.45", 12, 3, 45},
        {"5.0", -1, -1, -1},
        {"5", -1, -1, -1},
        {"5.0.0 ", -1, -1, -1},
        {" 5.0.0", -1, -1, -1},
        {"5.0.0.1", -1, -1, -1},
        {"5..0", -1, -1, -1},
        {"a.b.c", -1, -1, -1},
        {"", -1, -1, -1},
        {"1234567.0.0", 12345, 0, 0},  // at most five digits of a part count
        {"0.99999.100000", 0, 99999, 10000},
        {"\"5.1.2\"", 5, 1, 2},  // a quoted version is unquoted
        {"'5.1.2' rest", 5, 1, 2},
        // An unterminated quote still leaves what it holds to the end.
        {"\"5.1.2", 5, 1, 2},
        {"#define V 7 /* \"5.1.2", 5, 1, 2},
        {"\"5.1", -1, -1, -1},
        {"#define V 7 /* \"5.1.2\" */", 5, 1, 2},
        {"#define V -1 /* \"5.1.2\" */", 5, 1, 2},
        {"#define V -2 /* \"5.1.2\" */", 5, 1, 2},
        {"#define V -3 /* \"5.1.2\" */", -1, -1, -1},  // no definition line: the whole line
        {"#define 7V 7 /* \"5.1.2\" */", -1, -1, -1},
        {"#define V 7 /* \"5.1\" */", -1, -1, -1},
        {"#define V 7 /* \"5.1.2 \" */", -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int v[3] = {99, 99, 99};
        koMsgParseVersion(c.text, &v[0], &v[1], &v[2]);
        EXPECT_EQ(v[0], c.major);
        EXPECT_EQ(v[1], c.minor);
        EXPECT_EQ(v[2], c.patch);
    }
    int v[3] = {99, 99, 99};
    koMsgParseVersion(nullptr, &v[0], &v[1], &v[2]);
    EXPECT_EQ(v[0], -1);
    EXPECT_EQ(v[2], -1);
    koMsgParseVersion("1.2.3", &v[0], nullptr, &v[2]);  // outputs may be left out
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);
}

}  // namespace
