// Formatter: conversions, positions, 64-bit arguments, cutting at the buffer's
// end, the growing library-owned buffers, and bad formats.
#include <gtest/gtest.h>

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "format_test_util.h"
#include "kolib/error.h"
#include "kolib/format.h"
#include "support/try_frame.h"

namespace {

// Runs koSprintfVa in a try frame; returns the number of the error thrown
// (0 when none) and its text. The context of the last error caught is kept
// in lastContext.
std::string lastContext;

// A return of 0 stands for "nothing thrown", and in that case neither text nor lastContext is
// written, so a value from an earlier call stays in both. The argument list is passed to
// koSprintfVa inside the Catching callback, while va_end stands after it, so the list is closed on
// the throwing path as well. Pass nullptr for text when just the number matters.
int formatError(std::string *text, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    support::Caught c = support::Catching([&] { koSprintfVa(format, ap); });
    va_end(ap);
    if (!c.thrown) return 0;
    if (text) *text = c.text;
    lastContext = c.context;
    return c.number;
}

// ---------------------------------------------------------------------------
// Texts, characters and strings (done by the formatter itself)

TEST(Sprintf, TextsCharactersAndStrings) {
    EXPECT_EQ(fmt(""), "");
    EXPECT_EQ(fmt("plain"), "plain");
    EXPECT_EQ(fmt("%d%%", 5), "5%");
    EXPECT_EQ(fmt("%%%s%%", "x"), "%x%");
    EXPECT_EQ(fmt("%5s|", "ab"), "   ab|");
    EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
    // For strings the 0, + and blank flags change nothing and the padding stays blank. C leaves 0
    // with %s undefined, so the expected text is spelled out here instead of being taken from
    // libc().
    EXPECT_EQ(fmt("%05s|", "ab"), "   ab|");
    EXPECT_EQ(fmt("%+ 05s|", "ab"), "   ab|");
    EXPECT_EQ(fmt("%.1s", "ab"), "a");
    EXPECT_EQ(fmt("%.0s|", "ab"), "|");
    EXPECT_EQ(fmt("%.5s", "ab"), "ab");
    EXPECT_EQ(fmt("%1s", "abc"), "abc");
    // A null string prints as an empty one, and a width still pads it: "%3s" gives three blanks.
    EXPECT_EQ(fmt("[%s]", (char *)nullptr), "[]");
    EXPECT_EQ(fmt("[%3s]", (char *)nullptr), "[   ]");
    EXPECT_EQ(fmt("%c%c", 'a', 'b'), "ab");
    // A zero character adds no byte to the text. fmt() builds its result from a C string, so a
    // stored zero would end it early and the closing bracket would be lost.
    EXPECT_EQ(fmt("[%3c]", 0), "[   ]");
    EXPECT_EQ(fmt("[%-3c]", 'x'), "[x  ]");
    EXPECT_EQ(fmt("[%c]", 0), "[]");
}

TEST(Sprintf, PrecisionOfAStringReadsNoFurther) {
    // There is no terminator after 'c', so measuring the string first and cutting it afterwards
    // would read past the array. The precision has to bound the search for the end.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fmt("%.3s|", unterminated), "abc|");
    EXPECT_EQ(fmt("%.*s|", 2, unterminated), "ab|");
}

TEST(Sprintf, WidthsAndPrecisionsFromArguments) {
    EXPECT_EQ(fmt("%*d", 5, 42), "   42");
    // C would read a width of -5 as the - flag with width 5 and pad on the right. The two differ
    // here, so these expectations are literal texts and not calls of libc().
    EXPECT_EQ(fmt("%*d", -5, 42), "42");  // a negative width counts as 0
    EXPECT_EQ(fmt("%-*d|", 4, 7), "7   |");
    EXPECT_EQ(fmt("%.*f", 2, 3.14159), "3.14");
    // C would treat the negative precision as if none were given and print 3.141590.
    EXPECT_EQ(fmt("%.*f", -1, 3.14159), "3");  // a negative precision counts as 0
    EXPECT_EQ(fmt("%.*s|", -1, "abc"), "|");
    // The arguments are taken in the order width, precision, value: 6, 2, "abc". The string is cut
    // to "ab" first and then padded with four blanks.
    EXPECT_EQ(fmt("%*.*s|", 6, 2, "abc"), "    ab|");
    EXPECT_EQ(fmt("%.*c|", 3, 'q'), "q|");
    EXPECT_EQ(fmt("%.*c|", 0, 'q'), "|");  // a precision cuts a character too
    // The -1 counts as precision 0, which removes the character, and the width then fills the
    // whole field with three blanks.
    EXPECT_EQ(fmt("%3.*c|", -1, 'q'), "   |");
}

// ---------------------------------------------------------------------------
// Numeric directives are those of the C library: compare with it.

TEST(Sprintf, IntegersAsTheCLibraryWritesThem) {
    // The trailing | in some formats makes trailing blanks and empty conversions visible. Flags
    // that are repeated or override each other, as in "%--5d|" and "%0-6d|", are included on
    // purpose, as are precisions of 0, which print no digits for the value 0.
    const char *formats[] = {"%d",    "%i",    "%5d",    "%-5d|", "%05d",   "%+d",      "% d",
                             "%+05d", "% 05d", "%.3d",   "%8.3d", "%08.3d", "%-08.3d|", "%.0d|",
                             "%x",    "%X",    "%#x",    "%#08x", "%08X",   "%#.0x|",   "%o",
                             "%#o",   "%#.0o", "%#5o",   "%u",    "%+u",    "%-+6d|",   "%0-6d|",
                             "%+ d",  "% +d",  "%--5d|", "%0005d"};
    // INT_MIN is here because its magnitude, 2147483648, does not fit in an int, so negating it as
    // an int would overflow.
    const int values[] = {0, 1, -1, 42, -42, 255, INT_MIN, INT_MAX};
    for (const char *f : formats)
        for (int v : values) EXPECT_EQ(fmt(f, v), libc(f, v)) << f << " " << v;
}

TEST(Sprintf, ShortsAndLongs) {
    // Just the low 16 bits count: 65537 is 0x10001 and gives 1, 32768 becomes -32768 as a signed
    // short, and 0x12345 below gives 2345.
    EXPECT_EQ(fmt("%hd", 65537), "1");
    EXPECT_EQ(fmt("%hd", 32768), "-32768");
    EXPECT_EQ(fmt("%hu", -1), "65535");
    EXPECT_EQ(fmt("%hx|%06hX", 0x12345, 0xfffff), "2345|00FFFF");
    // The values must have type long, since its size differs between platforms and the variadic
    // call reads exactly that type.
    const long longs[] = {0L, -1L, LONG_MIN, LONG_MAX, 123456789L};
    const char *formats[] = {"%ld", "%lu", "%lx", "%#lo", "%+15ld", "%-15lX|", "%015.3li"};
    for (const char *f : formats)
        for (long v : longs) EXPECT_EQ(fmt(f, v), libc(f, v)) << f << " " << v;
}

TEST(Sprintf, DoublesAsTheCLibraryWritesThem) {
    const char *formats[] = {"%f",       "%.2f", "%10.3f", "%-10.3f|", "%010.3f",  "%+e",
                             "%E",       "%g",   "%G",     "%#g",      "%.0g",     "%#.0f",
                             "%012.4e",  "% f",  "%lf",    "%010f",    "%+010.1f", "%-+12g|",
                             "%#012.3G", "%.0e", "%5.2f",  "%le",      "%lg"};
    // Texts are compared, not numbers, so -0.0 is told apart from 0.0 and NAN can be checked
    // although it never equals itself.
    const double values[] = {0.0, -0.0,  3.14159,  -2.5e-7,   1e300, 123456789.0,
                             0.5, 1e-10, INFINITY, -INFINITY, NAN};
    for (const char *f : formats)
        for (double v : values) EXPECT_EQ(fmt(f, v), libc(f, v)) << f << " " << v;
}

TEST(Sprintf, Pointers) {
    // Null is the one pointer here that is written without the 0x prefix.
    EXPECT_EQ(fmt("%p", (void *)nullptr), "0");
    EXPECT_EQ(fmt("%p", (void *)0xabcdef), "0xabcdef");
    void *high = (void *)(uintptr_t)0x7fffabcd1234ULL;
    // On a 32-bit target the cast to uintptr_t keeps the low half of the constant, so
    // 0x7fffabcd1234 becomes 0xabcd1234.
    EXPECT_EQ(fmt("%p", high), sizeof(void *) == 8 ? "0x7fffabcd1234" : "0xabcd1234");
    EXPECT_EQ(fmt("[%12p]", (void *)0xff), "[        0xff]");
    EXPECT_EQ(fmt("[%-8p]", (void *)0xff), "[0xff    ]");
    // Zero padding goes between the prefix and the digits: 0x, four zeros and ff make up the width
    // of 8.
    EXPECT_EQ(fmt("[%08p]", (void *)0xff), "[0x0000ff]");
}

TEST(Sprintf, SixtyFourBitIntegers) {
    // In this formatter L marks a 64-bit integer, while C defines it for floating conversions
    // alone, so the expected texts are literals. Each argument is cast to int64_t because a plain
    // int would be passed with the wrong size.
    EXPECT_EQ(fmt("%Ld", (int64_t)1 << 40), "1099511627776");
    // The magnitude 9223372036854775808 does not fit in int64_t, so the digits cannot come from
    // simply negating the value.
    EXPECT_EQ(fmt("%Li", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(fmt("%Lu", (int64_t)-1), "18446744073709551615");
    EXPECT_EQ(fmt("%#Lx", (int64_t)255), "0xff");
    EXPECT_EQ(fmt("%#LX", (int64_t)255), "0XFF");
    // The # flag adds its zero even in front of the digit 0. C's %#o prints a single 0 for this
    // value.
    EXPECT_EQ(fmt("%#Lo", (int64_t)0), "00");
    EXPECT_EQ(fmt("%Lo", (int64_t)8), "10");
    EXPECT_EQ(fmt("%08Ld", (int64_t)-5), "-0000005");
    // The precision first makes 005 and the 0 flag then fills up to 8 characters. C ignores the 0
    // flag when a precision is given and would pad with blanks.
    EXPECT_EQ(fmt("%08.3Ld", (int64_t)5), "00000005");  // the precision keeps the 0 flag
    EXPECT_EQ(fmt("%-6Ld|", (int64_t)42), "42    |");
    EXPECT_EQ(fmt("%+Ld % Ld %+ Ld", (int64_t)7, (int64_t)7, (int64_t)7), "+7  7 +7");
    EXPECT_EQ(fmt("%.0Ld|", (int64_t)0), "|");
    EXPECT_EQ(fmt("%*.*Ld|", 6, 3, (int64_t)4), "   004|");
    EXPECT_EQ(fmt("%#010Lx", (int64_t)255), "0x000000ff");
    // The prefix is written for zero too, where C's %#X leaves it out, and it counts towards the
    // width: 0X plus six zeros.
    EXPECT_EQ(fmt("%#08LX", (int64_t)0), "0X000000");
    EXPECT_EQ(fmt("%#08Lo", (int64_t)8), "00000010");
    EXPECT_EQ(fmt("%+08Ld|% 06Ld", (int64_t)7, (int64_t)42), "+0000007| 00042");
    // arguments after a 64-bit one are still read in place, and both halves
    // of its value are read (a 64-bit argument takes two 32-bit words on a
    // 32-bit target)
    EXPECT_EQ(fmt("%d %Ld %s", 1, (int64_t)2, "three"), "1 2 three");
    // -4294967298 is -(2^32 + 2), whose two 32-bit halves are both 0xfffffffe. Reading the low
    // half alone would print -2, so a lost half shows up in the text.
    EXPECT_EQ(fmt("%d %Lx %s %Ld|", 1, INT64_C(0x123456789abcdef0), "three", INT64_C(-4294967298)),
              "1 123456789abcdef0 three -4294967298|");
    // The format uses position 3 first, but a variadic list can be read only from front to back
    // with the right type at each step. The types of positions 1 and 2 must therefore be known
    // before position 3 can be reached.
    EXPECT_EQ(fmt("%3$Ld %1$c %2$Lx", 'a', INT64_C(0x100000002), INT64_C(-4294967298)),
              "-4294967298 a 100000002");
}

TEST(Sprintf, CountsOfCharactersProduced) {
    // Both counters start at -1, a value no count can have, so a directive that stores nothing is
    // noticed.
    short s = -1;
    long l = -1;
    EXPECT_EQ(fmt("abc%hn|", &s), "abc|");
    EXPECT_EQ(s, 3);
    EXPECT_EQ(fmt("%5d%ln!", 1, &l), "    1!");
    EXPECT_EQ(l, 5L);
    // The count goes through a short and wraps: 70000 - 65536 = 4464. The temporary string lives
    // until the end of the full expression, so its c_str() is valid throughout the call.
    EXPECT_EQ(fmt("%s%hn", std::string(70000, 'a').c_str(), &s).size(), 70000u);
    EXPECT_EQ(s, (short)70000);
    // The count covers what was produced before the directive, here "ab", and not the "cd" that
    // follows.
    EXPECT_EQ(fmt("ab%1$hn%2$s", &s, "cd"), "abcd");
    EXPECT_EQ(s, 2);
}

// ---------------------------------------------------------------------------
// Positions

TEST(Sprintf, Positions) {
    EXPECT_EQ(fmt("%2$s %1$s", "a", "b"), "b a");
    EXPECT_EQ(fmt("x%1$s%1$sy", "ab"), "xababy");
    EXPECT_EQ(fmt("%3$d-%1$s-%2$c", "one", 'c', 3), "3-one-c");
    // Argument 1 serves as the width of the first directive and as the value of the second, which
    // is allowed because both read an int.
    EXPECT_EQ(fmt("%2$*1$d|%1$d", 6, 42), "    42|6");
    EXPECT_EQ(fmt("%1$.*2$f", 3.14159, 2), "3.14");
    // The width -4 from argument 1 counts as 0, as it does without positions, and the precision 2
    // from argument 2 cuts "xyz" to "xy".
    EXPECT_EQ(fmt("%3$*1$.*2$s|", -4, 2, "xyz"), "xy|");
    EXPECT_EQ(fmt("%2$Ld %1$d %2$Lx", 7, (int64_t)255), "255 7 ff");
    EXPECT_EQ(fmt("%1$d %2$ld %3$f %4$Ld %5$p %6$c", 1, 2L, 3.5, (int64_t)4, (void *)0x10, 'z'),
              "1 2 3.500000 4 0x10 z");
    // Position 10 checks that two digits are read as one number and not as position 1 followed by
    // a stray 0.
    EXPECT_EQ(fmt("%10$d%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9),
              "9876543210");
}

TEST(Sprintf, NinetyNinePositions) {
    std::string format;
    for (int i = 99; i >= 1; i--) format += "%" + std::to_string(i) + "$c";
// The parameter is not parenthesised, which works for the sums passed below: ' ' + 10 + 3 adds up
// the same either way. An argument with an operator of lower precedence would expand wrongly.
#define A10(b) b + 0, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9
    std::string out =
        fmt(format.c_str(), A10(' '), A10(' ' + 10), A10(' ' + 20), A10(' ' + 30), A10(' ' + 40),
            A10(' ' + 50), A10(' ' + 60), A10(' ' + 70), A10(' ' + 80), ' ' + 90, ' ' + 91,
            ' ' + 92, ' ' + 93, ' ' + 94, ' ' + 95, ' ' + 96, ' ' + 97, ' ' + 98);
#undef A10
    std::string expected;
    // Argument i holds ' ' + i - 1 and the format starts at position 99, so the text runs from ' '
    // + 98 down to the blank.
    for (int i = 98; i >= 0; i--) expected += (char)(' ' + i);
    EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// Large conversions and outputs

TEST(Sprintf, LargeConversionsFit) {
    EXPECT_EQ(fmt("%.500f", 1.0), "1." + std::string(500, '0'));
    EXPECT_EQ(fmt("%.500d", 7), std::string(499, '0') + "7");
    EXPECT_EQ(fmt("%f", 1e308), libc("%f", 1e308));
    EXPECT_EQ(fmt("%f", -1e308).size(), 317u);  // sign, 309 digits, point, 6 digits
    EXPECT_EQ(fmt("%.500f", -1e308), libc("%.500f", -1e308));
    EXPECT_EQ(fmt("%.500e|%.500g", 1.0 / 3, 2.0 / 3), libc("%.500e|%.500g", 1.0 / 3, 2.0 / 3));
    EXPECT_EQ(fmt("%#0900.500G", -1e-300), libc("%#0900.500G", -1e-300));
    EXPECT_EQ(fmt("%1000d|", -3), std::string(998, ' ') + "-3|");
    EXPECT_EQ(fmt("%-1000Lx|", (int64_t)10), "a" + std::string(999, ' ') + "|");
    // The pieces are 1000, 1200 and 700 characters long, 2902 with the two bars, which stays below
    // the 4095 that libc() can return.
    EXPECT_EQ(fmt("%.1000x|%-+1200.1000d|%#.700o", 0xabc, -5, 8),
              libc("%.1000x|%-+1200.1000d|%#.700o", 0xabc, -5, 8));
}

TEST(Sprintf, LongTextsGrowTheBuffer) {
    std::string big(100000, 'q');
    EXPECT_EQ(fmt("<%s>", big.c_str()), "<" + big + ">");
    std::string pad = fmt("%3000d", 1);
    EXPECT_EQ(pad.size(), 3000u);
    // the previous result may be an argument, also when the buffers must grow
    const char *prev = koSprintf("%2000s", "x");
    // prev points into memory owned by the library. Its 2000 characters are read twice for a
    // result of 4001, so that memory must not be overwritten or released before both copies are
    // made.
    const char *next = koSprintf("%s!%s", prev, prev);
    EXPECT_EQ(std::string(next), std::string(1999, ' ') + "x!" + std::string(1999, ' ') + "x");
    prev = koSprintf("abc%d", 1);
    EXPECT_STREQ(koSprintf("%s!", prev), "abc1!");
}

TEST(Sprintf, NullFormat) {
    // This calls koSprintf directly because fmt() would turn the null result into the text
    // "<null>".
    EXPECT_EQ(koSprintf(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Cutting at the buffer's end

struct CutCase {
    const char *name;
    std::string expected;
    // Wraps one vsn call with its format and arguments, taking the buffer, its size and the place
    // for the needed length. The wrapper lets the loop below repeat calls with different argument
    // types at any size.
    std::function<int(char *, int, int *)> call;
};

TEST(Vsnprintf, CutsAtEveryBufferSize) {
    std::vector<CutCase> cases = {
        {"text", "abcdef", [](char *b, int s, int *n) { return vsn(b, s, n, "abcdef"); }},
        {"message", "koMem: Error 12: out",
         [](char *b, int s, int *n) {
             return vsn(b, s, n, "%s: %s %d: %s", "koMem", "Error", 12, "out");
         }},
        {"numeric", " 3.14|ab      |000000ff",
         [](char *b, int s, int *n) {
             return vsn(b, s, n, "%5.2f|%-8s|%08x", 3.14159, "ab", 255);
         }},
        {"positional", "b a|a",
         [](char *b, int s, int *n) { return vsn(b, s, n, "%2$s %1$s|%1$s", "a", "b"); }},
        {"padding", "   ab|cd   |   42|x",
         [](char *b, int s, int *n) {
             return vsn(b, s, n, "%5s|%-5s|%*d|%c", "ab", "cd", 5, 42, 'x');
         }},
        {"64-bit", "0x00ff|-7|%",
         [](char *b, int s, int *n) {
             return vsn(b, s, n, "%#06Lx|%Ld|%%", (int64_t)255, (int64_t)-7);
         }},
    };
    for (const CutCase &c : cases) {
        int len = (int)c.expected.size();
        // Size 1 leaves room for the terminator alone, len + 1 is the exact fit and len + 2 has a
        // byte to spare.
        for (int size = 1; size <= len + 2; size++) {
            // The eight extra '#' bytes lie beyond the size the call is told about, so a write
            // past the end changes one of them.
            std::vector<char> buf(size + 8, '#');
            int needed = -5;
            int r = c.call(buf.data(), size, &needed);
            // For "abcdef" and size 4 this gives 3: the text is "abc", the result -1 and needed 7.
            // At size 7 the whole text fits and the result is 0.
            int kept = size - 1 < len ? size - 1 : len;
            EXPECT_EQ(r, size > len ? 0 : -1) << c.name << " size " << size;
            EXPECT_EQ(needed, len + 1) << c.name << " size " << size;
            EXPECT_EQ(std::string(buf.data()), c.expected.substr(0, kept))
                << c.name << " size " << size;
            for (int i = size; i < size + 8; i++)
                ASSERT_EQ(buf[i], '#') << c.name << " size " << size;
        }
    }
}

TEST(Snprintf, ResultAndCut) {
    char buf[16];
    EXPECT_EQ(koSnprintf(buf, 4, "abcdef"), -1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(koSnprintf(buf, 7, "abcdef"), 0);
    EXPECT_STREQ(buf, "abcdef");
    // With one byte there is room for the terminator only, so "5" is cut to an empty string,
    // whereas the empty format below fits and returns 0.
    EXPECT_EQ(koSnprintf(buf, 1, "%d", 5), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(koSnprintf(buf, 1, ""), 0);
    int needed = 0;
    EXPECT_EQ(vsn(buf, 4, &needed, "abcdef"), -1);
    EXPECT_EQ(needed, 7);
}

TEST(Vsnprintf, InvalidArgumentsTouchNothing) {
    char buf[8] = "keep";
    // A refused call returns -1 just as a cut one does. The untouched needed value is what tells
    // them apart, so it starts at a recognisable number.
    int needed = 1234;
    EXPECT_EQ(vsn(nullptr, 8, &needed, "x"), -1);
    EXPECT_EQ(vsn(buf, 0, &needed, "x"), -1);
    EXPECT_EQ(vsn(buf, -3, &needed, "x"), -1);
    EXPECT_EQ(vsn(buf, 8, &needed, nullptr), -1);
    EXPECT_EQ(needed, 1234);
    EXPECT_STREQ(buf, "keep");
}

TEST(Vsnprintf, HugeWidthIsCountedNotStored) {
    char buf[16];
    int needed = 0;
    EXPECT_EQ(vsn(buf, sizeof buf, &needed, "%2000000000d", 5), -1);
    // The count is the 2000000000 characters of the field plus the terminator, although the buffer
    // receives only the first 15.
    EXPECT_EQ(needed, 2000000001);
    EXPECT_EQ(std::string(buf), std::string(15, ' '));
    EXPECT_EQ(vsn(buf, sizeof buf, &needed, "%-2000000000s", "ab"), -1);
    EXPECT_EQ(needed, 2000000001);
    EXPECT_EQ(std::string(buf), "ab" + std::string(13, ' '));
    EXPECT_EQ(vsn(buf, sizeof buf, &needed, "%02000000000Ld", (int64_t)-5), -1);
    EXPECT_EQ(needed, 2000000001);
    // The sign comes before the zero padding, so it survives the cut.
    EXPECT_EQ(std::string(buf), "-" + std::string(14, '0'));
}

TEST(Vsnprintf, OutputLongerThanAnIntCanCountIsRefused) {
    char buf[16];
    int needed = 77;
    // Each field fits in an int, but together they make 4000000000 characters, above INT_MAX
    // (2147483647). The call throws instead of returning -1, and needed keeps its 77.
    EXPECT_EQ(support::Catching([&] {
                  vsn(buf, sizeof buf, &needed, "%2000000000d%2000000000s", 1, "x");
              }).number,
              1600);
    EXPECT_EQ(needed, 77);
    // the same for a 64-bit directive: INT_MAX characters and the terminator
    EXPECT_EQ(formatError(nullptr, "%*Ld", INT_MAX, (int64_t)5), 1600);
}

TEST(Vsnprintf, PrecisionBeyondAnyOutputIsRefusedAtOnce) {
    // "%.Nf" and "%.Ne" need at least N + 2 characters: past the int range
    // they are refused without building the text.
    EXPECT_EQ(formatError(nullptr, "%.2147483647f", 1.5), 1600);
    // One digit, the point and INT_MAX - 1 decimals already make INT_MAX + 1 characters, before
    // the exponent is added.
    EXPECT_EQ(formatError(nullptr, "%.*e", INT_MAX - 1, 1.5), 1600);
    // With # the trailing zeros of %g are kept, so the text grows with the precision as it does
    // for %f.
    EXPECT_EQ(formatError(nullptr, "%#.2147483647g", 1.5), 1600);
    EXPECT_EQ(formatError(nullptr, "%.2147483647Ld", (int64_t)5), 1600);
    EXPECT_EQ(formatError(nullptr, "%.*Lx", INT_MAX - 1, (int64_t)5), 1600);
    // %g drops trailing zeros: any precision gives the short text
    EXPECT_EQ(fmt("%.2147483647g|%.*G", 1.5, INT_MAX, 0.25), "1.5|0.25");
    // The double nearest to 0.1 has 55 significant decimal digits, so both precisions print its
    // exact value and must agree.
    EXPECT_EQ(fmt("%.900g", 0.1), fmt("%.800g", 0.1));
}

// ---------------------------------------------------------------------------
// Bad formats throw message 1600 with the format

TEST(Sprintf, BadFormatsThrow1600) {
    // The list covers positions mixed with plain directives, positions that skip an argument, a
    // lone % at the end, and letters, sizes or flags that are not accepted. Some are valid C, such
    // as %lld and %F. A written precision on %c is bad, although "%.*c" is accepted above.
    const char *bad[] = {"%1$d %d", "%1$d %3$d", "%n",   "%Lf",     "%lld",  "%F",   "%#d",
                         "%.2c",    "%q",        "abc%", "%d %1$d", "%*1$d", "%2$d", "%100$d"};
    for (const char *f : bad) {
        std::string text;
        EXPECT_EQ(formatError(&text, f, 1, 2, 3), 1600) << f;
        EXPECT_NE(text.find(f), std::string::npos) << f << ": " << text;
        // The context names koSprintf() even though formatError goes through koSprintfVa.
        EXPECT_EQ(lastContext, "in call to routine koSprintf()") << f;
    }
    EXPECT_EQ(formatError(nullptr, "%d fine", 1), 0);
}

TEST(Sprintf, PositionReadTwoWaysIsBad) {
    // one argument cannot be both an int and a string (or a double)
    EXPECT_EQ(formatError(nullptr, "%1$d %1$s", 1), 1600);
    // Argument 1 is read as a string by the first directive and as an int width by the second, so
    // the conflict also counts when one use is a width.
    EXPECT_EQ(formatError(nullptr, "%1$s %2$*1$d", "x", 5), 1600);
    EXPECT_EQ(formatError(nullptr, "%1$f %1$Ld", 1.0), 1600);
    // ints read as ints: characters and shorts share them
    EXPECT_EQ(fmt("%1$d %1$c %1$hd", 65), "65 A 65");
}

TEST(Snprintf, BadFormatThrowsToo) {
    char buf[8];
    // Position 2 is never used, so its type is unknown and position 3 cannot be reached.
    // koSnprintf throws for this and does not return the -1 it uses for a cut text.
    EXPECT_EQ(support::Catching([&] {
                  koSnprintf(buf, sizeof buf, "%1$Ld %3$Ld", (int64_t)1, (int64_t)2, (int64_t)3);
              }).number,
              1600);
    // the formatter is usable afterwards
    EXPECT_EQ(fmt("%Ld|%s", (int64_t)9, "ok"), "9|ok");
}

TEST(SprintfDeath, UncaughtBadFormatEndsTheProgram) {
    // No try frame surrounds this call, so the error ends the process with status 3. EXPECT_EXIT
    // runs it in a child process and looks for 1600 in what that child writes to standard error.
    EXPECT_EXIT(koSprintf("%q"), ::testing::ExitedWithCode(3), "1600");
}

}  // namespace
