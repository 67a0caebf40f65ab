// The formatter's direct path (formats without positions, 64-bit or count
// directives, recognised and printed in one pass): every combination of
// flags, width and precision of each conversion against the C library, "%%"
// beside literal text and directives, and formats that leave the direct path
// part-way (a 64-bit or count directive, a position or a fault after plain
// directives) and must come out as if formatted from the start.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "format_test_util.h"
#include "kolib/format.h"
#include "support/try_frame.h"

namespace {

// Every directive "%" flags width precision conv of the lists, leaving out
// those the library refuses ("#" with d i u c s, a precision with c) and
// those whose meaning the C library leaves undefined ("0", "+", " " with c
// and s).
std::vector<std::string> directives(const char *const *convs, size_t nconv, bool text) {
    const char *flags[] = {"", "-", "0", "+", " ", "#", "-0", "+ ", "0#", "-+#", "0 ", "+0-"};
    const char *widths[] = {"", "1", "7", "25"};
    const char *precisions[] = {"", ".", ".0", ".1", ".3", ".12"};
    std::vector<std::string> out;
    for (size_t c = 0; c < nconv; c++) {
        const char *conv = convs[c];
        char last = conv[strlen(conv) - 1];
        bool hashOk = strchr("oxXeEfgG", last) != nullptr;
        for (const char *f : flags) {
            if (strchr(f, '#') && !hashOk) continue;
            if (text && strpbrk(f, "0+ ")) continue;
            for (const char *w : widths)
                for (const char *p : precisions) {
                    if (*p && last == 'c') continue;
                    out.push_back(std::string("%") + f + w + p + conv);
                }
        }
    }
    return out;
}

TEST(FormatDirect, IntegersWithEveryFlagWidthAndPrecision) {
    const char *convs[] = {"d", "i", "u", "x", "X", "o", "hd", "hu", "hx"};
    const int values[] = {0,    1,     -1,    7,         42,         -42,     99,     100,
                          -100, 65535, 65536, 123456789, 1000000000, INT_MIN, INT_MAX};
    for (const std::string &d : directives(convs, sizeof convs / sizeof *convs, false)) {
        std::string f = "<" + d + ">";
        for (int v : values) EXPECT_EQ(fmt(f.c_str(), v), libc(f.c_str(), v)) << f << " " << v;
    }
}

TEST(FormatDirect, LongsWithEveryFlagWidthAndPrecision) {
    const char *convs[] = {"ld", "li", "lu", "lx", "lX", "lo"};
    // The values past 32 bits are longs only where long is 64 bits wide.
    const int64_t candidates[] = {
        0,        -1,      10, INT64_C(4294967295), INT64_C(-4294967296), INT64_C(9999999999),
        LONG_MIN, LONG_MAX};
    std::vector<long> values;
    for (int64_t v : candidates)
        if (v >= LONG_MIN && v <= LONG_MAX) values.push_back((long)v);
    ASSERT_GE(values.size(), 5u);
    for (const std::string &d : directives(convs, sizeof convs / sizeof *convs, false)) {
        std::string f = "<" + d + ">";
        for (long v : values) EXPECT_EQ(fmt(f.c_str(), v), libc(f.c_str(), v)) << f << " " << v;
    }
}

TEST(FormatDirect, DoublesWithEveryFlagWidthAndPrecision) {
    const char *convs[] = {"f", "e", "E", "g", "G", "lf", "lg"};
    const double values[] = {0.0, -0.0, 1.5, -2.25e-5, 6.02e23, 123456.789, INFINITY, NAN};
    for (const std::string &d : directives(convs, sizeof convs / sizeof *convs, false)) {
        std::string f = "<" + d + ">";
        for (double v : values) EXPECT_EQ(fmt(f.c_str(), v), libc(f.c_str(), v)) << f << " " << v;
    }
}

TEST(FormatDirect, CharactersAndStringsWithEveryWidthAndPrecision) {
    const char *convs[] = {"c", "s"};
    for (const std::string &d : directives(convs, sizeof convs / sizeof *convs, true)) {
        std::string f = "<" + d + ">";
        if (d.back() == 'c') {
            for (int v : {'a', '%', ' '}) EXPECT_EQ(fmt(f.c_str(), v), libc(f.c_str(), v)) << f;
        } else {
            for (const char *v : {"", "x", "abc", "a longer string of words"})
                EXPECT_EQ(fmt(f.c_str(), v), libc(f.c_str(), v)) << f << " " << v;
        }
    }
}

TEST(FormatDirect, WidthsAndPrecisionsFromArgumentsInPrintfOrder) {
    // width first, then precision, then the value, as printf reads them
    const char *formats[] = {"%*d|",  "%-*d|",  "%.*d|",  "%*.*d|",
                             "%0*x|", "%*.*f|", "%*.*s|", "%*c|"};
    for (const char *f : formats) {
        int stars = (int)(strchr(f, '.') && strchr(f, '.')[1] == '*') + 1;
        for (int w : {0, 1, 6, 12}) {
            if (strchr(f, 'f')) EXPECT_EQ(fmt(f, w, 3, 2.5), libc(f, w, 3, 2.5)) << f << " " << w;
            else if (strchr(f, 's'))
                EXPECT_EQ(fmt(f, w, 2, "abc"), libc(f, w, 2, "abc")) << f << " " << w;
            else if (strchr(f, 'c')) EXPECT_EQ(fmt(f, w, 'q'), libc(f, w, 'q')) << f << " " << w;
            else if (stars == 2) EXPECT_EQ(fmt(f, w, 4, -37), libc(f, w, 4, -37)) << f << " " << w;
            else EXPECT_EQ(fmt(f, w, -37), libc(f, w, -37)) << f << " " << w;
        }
    }
    // a negative one counts as 0, unlike printf: no "-" for a width, and a
    // precision of 0 (no digits for the value 0, no characters of a string)
    EXPECT_EQ(fmt("%*d|%.*d|%.*s|", -4, 7, -1, 0, -2, "ab"), "7|||");
}

TEST(FormatDirect, PercentSignsBesideTextAndDirectives) {
    const struct {
        const char *format, *expected;
    } cases[] = {
        {"%%", "%"},          {"%%%%", "%%"},      {"a%%", "a%"},     {"%%b", "%b"},
        {"a%%b%%c", "a%b%c"}, {"%d%%", "5%"},      {"%%%d%%", "%5%"}, {"100%% of %d", "100% of 5"},
        {"%%d", "%d"},        {"%%%%d%d", "%%d5"},
    };
    for (const auto &c : cases) EXPECT_EQ(fmt(c.format, 5), c.expected) << c.format;
}

// Formats that go on past plain directives to something the direct path
// leaves to the scanner: the whole text, its needed size and its cut at
// every buffer size are those of a format formatted from the start, and
// every argument is read once.
TEST(FormatDirect, LeavingThePathPartWayFormatsFromTheStart) {
    short count = -1;
    EXPECT_EQ(fmt("%5s|%d|%Ld|%c", "ab", -3, (int64_t)1 << 40, 'z'), "   ab|-3|1099511627776|z");
    EXPECT_EQ(fmt("%s %x %#Lx %s", "a", 255, (int64_t)255, "b"), "a ff 0xff b");
    EXPECT_EQ(fmt("abc%d%hn|%d", 12, &count, 7), "abc12|7");
    EXPECT_EQ(count, 5);
    EXPECT_EQ(fmt("%.*s%Lu", 2, "xyz", (int64_t)3), "xy3");
    // text before a first directive that leaves the path
    EXPECT_EQ(fmt("ab %Ld|%s", (int64_t)5, "c"), "ab 5|c");
    EXPECT_EQ(fmt("ab %2$s %1$s", "x", "y"), "ab y x");
    EXPECT_EQ(fmt("100%% %1$d", 7), "100% 7");

    const char expected[] = "text 42 -7 end";
    int len = (int)strlen(expected);
    for (int size = 1; size <= len + 2; size++) {
        std::vector<char> buf(size + 4, '#');
        int needed = -5;
        int r = vsn(buf.data(), size, &needed, "text %d %Ld end", 42, (int64_t)-7);
        int kept = size - 1 < len ? size - 1 : len;
        EXPECT_EQ(r, size > len ? 0 : -1) << size;
        EXPECT_EQ(needed, len + 1) << size;
        EXPECT_EQ(std::string(buf.data()), std::string(expected, kept)) << size;
        for (int i = size; i < size + 4; i++) ASSERT_EQ(buf[i], '#') << size;
    }
}

TEST(FormatDirect, FaultAfterPlainDirectivesThrowsWithTheTextSoFar) {
    const char *bad[] = {"%s %d %q", "%s %d %1$d", "%s %#d", "%s %.2c", "%s %n", "%s %lld", "%s %"};
    for (const char *f : bad) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        support::Caught c = support::Catching([&] { koSnprintf(buf, sizeof buf, f, "ab", 5, 6); });
        EXPECT_EQ(c.number, 1600) << f;
        EXPECT_NE(c.text.find(f), std::string::npos) << f << ": " << c.text;
        // the pieces before the fault, terminated
        std::string before = strchr(f + 3, ' ') ? "ab 5 " : "ab ";
        EXPECT_STREQ(buf, before.c_str()) << f;
    }
    EXPECT_EQ(fmt("%s|%d", "still", 1), "still|1");
}

}  // namespace
