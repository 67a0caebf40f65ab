// Number conversion: engineering scale letters and unit words, 64-bit
// integers, integer texts and the four modes of writing doubles.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../kolib/messages/kolib.msg.h"
#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/number.h"
#include "support/try_frame.h"

namespace {

// ---------------------------------------------------------------------------
// koParseDouble
// ---------------------------------------------------------------------------

struct DoubleCase {
    const char *text;
    double value;
    int used;  // characters read; -1: all of them
};

TEST(NumberParseDouble, ScalesAndUnits) {
    const DoubleCase cases[] = {
        {"4.7k", 4.7 * 1e3, -1},
        {"1meg", 1e6, -1},
        {"1MEG", 1e6, -1},
        {"1Me", 1e6, -1},  // a prefix of "meg" is read over
        {"1M", 1e-3, -1},  // M is milli: no case, no e behind it
        {"1milli", 1e-3, -1},
        {"1mil", 1e-3, -1},
        {"10uF", 10 * 1e-6, -1},  // the unit after a scale
        {"1uf", 1e-6, -1},
        {"1pF", 1e-12, -1},
        {"1f", 1e-15, -1},  // f alone is the scale femto
        {"3.3kohms", 3.3 * 1e3, -1},
        {"1kiloohms", 1e3, -1},
        {"1kilohms", 1e3, 6},     // kilo, then h of henries: stops before ms
        {"2amps", 2 * 1e-18, 2},  // a is atto; mps is no unit
        {"5 V", 5, 1},            // a blank ends the reading
        {"abc", 0, 0},
        {"", 0, 0},
        {"1hz", 1, -1},
        {"1henries", 1, -1},
        {"1he", 1, -1},
        {"1h", 1, -1},
        {"2nano", 2 * 1e-9, -1},
        {"2nanoseconds", 2 * 1e-9, -1},
        {"2ns", 2 * 1e-9, -1},
        {"7g", 7 * 1e9, -1},
        {"7giga", 7 * 1e9, -1},
        {"1T", 1e12, -1},
        {"1tera", 1e12, -1},
        {"1G", 1e9, -1},
        {"1k", 1e3, -1},
        {"3femtofarads", 3 * 1e-15, -1},
        {"6pico", 6 * 1e-12, -1},
        {"4atto", 4 * 1e-18, -1},
        {"1kx", 1e3, 2},
        {"12volts", 12, -1},
        {"12vx", 12, 3},
        {"12ohm", 12, -1},
        {"1seconds", 1, -1},
        {"1amps", 1e-18, 2},  // scale letters come before units
        {"1uamps", 1e-6, -1},
        {"-2.5e3k", -2.5e3 * 1e3, -1},
        {" \t42", 42, -1},
        {"1e", 1, 1},  // no exponent digits: e is left
        {"1.5x", 1.5, 3},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        double v = koParseDouble(c.text, &end);
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        int used = c.used < 0 ? (int)strlen(c.text) : c.used;
        EXPECT_EQ(end - c.text, used) << c.text;
    }
}

TEST(NumberParseDouble, SuffixNotationReadsBackExceptMega) {
    // Mode 3 writes 1e6 as 1M, which reads back as milli.
    EXPECT_STREQ(koCvtDtostr(1e6, 3, 6, 0), "1M");
    EXPECT_DOUBLE_EQ(koParseDouble("1M", nullptr), 1e-3);
    EXPECT_STREQ(koCvtDtostr(1e9, 3, 6, 0), "1G");
    EXPECT_DOUBLE_EQ(koParseDouble(koCvtDtostr(1e9, 3, 6, 0), nullptr), 1e9);
    EXPECT_DOUBLE_EQ(koParseDouble(koCvtDtostr(2e12, 3, 6, 0), nullptr), 2e12);
    EXPECT_DOUBLE_EQ(koParseDouble(koCvtDtostr(4.7e3, 3, 6, 0), nullptr), 4.7e3);
}

// ---------------------------------------------------------------------------
// koParseInt64
// ---------------------------------------------------------------------------

struct Int64Case {
    const char *text;
    int base;
    int64_t value;
    int used;
};

TEST(NumberParseInt64, BasesPrefixesAndSigns) {
    const Int64Case cases[] = {
        {"0x1f", 0, 31, 4},
        {"017", 0, 15, 3},
        {"0X1f", 0, 0, 1},  // upper-case X: octal 0, stop at X
        {"0", 0, 0, 1},
        {"19", 0, 19, 2},
        {"089", 0, 0, 1},  // octal: 8 is no digit
        {"+5", 10, 0, 0},  // no plus sign
        {"-12", 10, -12, 3},
        {"  -12x", 10, -12, 5},
        {"0x1F", 16, 31, 4},
        {"1F", 16, 31, 2},
        {"ff", 16, 255, 2},
        {"0X1f", 16, 0, 1},
        {"777", 8, 511, 3},
        {"zz", 36, 35 * 36 + 35, 2},
        {"Zz", 36, 35 * 36 + 35, 2},
        {"102", 2, 2, 2},
        {"abc", 10, 0, 0},
        {"9223372036854775807", 10, INT64_MAX, 19},
        {"-9223372036854775808", 10, INT64_MIN, 20},
        {"18446744073709551615", 10, -1, 20},  // wraps around
        {"18446744073709551616", 10, 0, 20},
        {"-0x10", 0, -16, 5},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(koParseInt64(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end - c.text, c.used) << c.text << " base " << c.base;
    }
    EXPECT_EQ(koParseInt64("123", nullptr, 10), 123);
}

// ---------------------------------------------------------------------------
// koIntToText
// ---------------------------------------------------------------------------

TEST(NumberIntToText, Values) {
    EXPECT_STREQ(koIntToText(0), "0");
    EXPECT_STREQ(koIntToText(7), "7");
    EXPECT_STREQ(koIntToText(-45), "-45");
    EXPECT_STREQ(koIntToText(INT_MAX), "2147483647");
    EXPECT_STREQ(koIntToText(INT_MIN), "-2147483648");
}

TEST(NumberIntToText, EightBuffersInTurn) {
    const char *first = koIntToText(1);
    const char *texts[7];
    for (int i = 0; i < 7; i++) texts[i] = koIntToText(100 + i);
    EXPECT_STREQ(first, "1");  // still valid after seven more calls
    for (int i = 0; i < 7; i++) EXPECT_STREQ(texts[i], std::to_string(100 + i).c_str());
    const char *ninth = koIntToText(999);
    EXPECT_EQ(ninth, first);  // the ninth call reuses the first buffer
    EXPECT_STREQ(first, "999");
    EXPECT_STREQ(texts[0], "100");
}

// ---------------------------------------------------------------------------
// koInt64Format
// ---------------------------------------------------------------------------

struct FormatCase {
    int64_t value;
    int base, width, minimum, flags;
    const char *text;
};

TEST(NumberInt64Format, Flags) {
    const int Z = KO_FMT_ZERO, A = KO_FMT_ALT, L = KO_FMT_LEFT, U = KO_FMT_UNSIGNED,
              UP = KO_FMT_UPPER, P = KO_FMT_PLUS, S = KO_FMT_SPACE;
    const FormatCase cases[] = {
        {255, 16, 8, 1, Z | A, "0x0000ff"},
        {255, 16, 8, 1, Z | A | UP, "0X0000FF"},
        {255, 16, 8, 1, A, "    0xff"},
        {255, 16, 0, 1, A | UP, "0XFF"},
        {42, 10, 5, 1, L, "42   "},
        {42, 10, 5, 1, 0, "   42"},
        {42, 10, 1, 1, 0, "42"},  // a width below the length does nothing
        {0, 10, 0, 0, 0, ""},     // minimum 0: no digit for 0
        {0, 10, 0, 1, 0, "0"},
        {7, 10, 0, 1, P, "+7"},
        {7, 10, 0, 1, S, " 7"},
        {-7, 10, 0, 1, P, "-7"},
        {-7, 10, 5, 1, Z, "-0007"},
        {7, 10, 5, 1, Z | P, "+0007"},
        {-7, 10, 5, 1, 0, "   -7"},
        {-7, 10, 5, 1, L, "-7   "},
        {-1, 16, 0, 1, U, "ffffffffffffffff"},
        {-1, 10, 0, 1, U, "18446744073709551615"},
        {-1, 10, 0, 1, U | P, "18446744073709551615"},  // sign flags do nothing
        {INT64_MIN, 10, 0, 1, 0, "-9223372036854775808"},
        {INT64_MIN, 16, 0, 1, 0, "-8000000000000000"},
        {5, 10, 0, 3, 0, "005"},
        {5, 10, 6, 3, 0, "   005"},
        {8, 8, 0, 1, A, "010"},  // the 0 prefix also before a 0 digit
        {0, 8, 0, 1, A, "00"},
        {0, 16, 0, 1, A, "0x0"},
        {8, 8, 5, 1, Z | A, "00010"},
        {5, 2, 0, 1, 0, "101"},
        {-1, 2, 0, 1, U, "1111111111111111111111111111111111111111111111111111111111111111"},
        {10, 10, 0, 1, A, "10"},  // no prefix in base 10
        {255, 16, 0, 1, UP, "FF"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(koInt64Format(c.value, c.base, c.width, c.minimum, c.flags), c.text)
            << c.value << " base " << c.base << " width " << c.width << " min " << c.minimum
            << " flags " << c.flags;
    }
}

TEST(NumberInt64Format, BothSignFlagsWriteNoSign) {
    // The sign character is written only when exactly one of the two sign
    // flags is set.
    EXPECT_STREQ(koInt64Format(7, 10, 0, 1, KO_FMT_PLUS | KO_FMT_SPACE), "7");
}

TEST(NumberInt64Format, BufferGrowsWithWidthAndMinimum) {
    std::string wide = koInt64Format(1, 10, 300, 1, 0);
    EXPECT_EQ(wide, std::string(299, ' ') + "1");
    std::string left = koInt64Format(-1, 10, 200, 1, KO_FMT_LEFT);
    EXPECT_EQ(left, "-1" + std::string(198, ' '));
    // Minimum digits beyond the width are honoured in full.
    std::string digits = koInt64Format(-3, 16, 0, 500, KO_FMT_ALT);
    EXPECT_EQ(digits, "-0x" + std::string(499, '0') + "3");
    // A shorter request afterwards still gets a clean text.
    EXPECT_STREQ(koInt64Format(12, 10, 0, 1, 0), "12");
}

// Bytes of the type "koStaticBuffer" that the debug allocator's report shows
// outstanding (0 when the type has no line).
long staticBufferBytes() {
    static long bytes;
    bytes = 0;
    koMemReport([](const char *line) {
        const char *at = strstr(line, " koStaticBuffer:");
        if (at) bytes = atol(at + strlen(" koStaticBuffer:"));
    });
    return bytes;
}

TEST(NumberInt64Format, BufferReleaseIsRegisteredAfterEveryGrowth) {
    // Needs the debug allocator's statistics and the exit registry (KO_MEMDBG).
    koInt64Format(1, 10, 300, 1, 0);  // the buffer holds at least 302 bytes
    long grown = staticBufferBytes();
    ASSERT_GE(grown, 302);
    koExitHandlersRun();
    long released = staticBufferBytes();
    EXPECT_LE(released, grown - 302);
    // The next call allocates the least buffer afresh and registers it again.
    EXPECT_STREQ(koInt64Format(42, 10, 0, 1, 0), "42");
    EXPECT_EQ(staticBufferBytes(), released + 75);
    koExitHandlersRun();
    EXPECT_EQ(staticBufferBytes(), released);
}

TEST(NumberInt64Format, OddBasesAndWidths) {
    EXPECT_STREQ(koInt64Format(255, 0, 0, 1, 0), "255");  // taken as base 10
    EXPECT_STREQ(koInt64Format(255, 17, 0, 1, 0), "255");
    EXPECT_STREQ(koInt64Format(255, 16, -5, 1, 0), "ff");
    EXPECT_STREQ(koInt64Format(255, 16, 0, -1, 0), "ff");
}

TEST(NumberInt64ToText, IsPlainFormat) {
    EXPECT_STREQ(koInt64ToText(0, 10), "0");
    EXPECT_STREQ(koInt64ToText(-1234567890123LL, 10), "-1234567890123");
    EXPECT_STREQ(koInt64ToText(255, 16), "ff");
    EXPECT_STREQ(koInt64ToText(-255, 16), "-ff");
}

// ---------------------------------------------------------------------------
// koCvtDtostr
// ---------------------------------------------------------------------------

struct DtostrCase {
    double x;
    int mode, digits;
    double threshold;
    const char *text;
};

TEST(NumberCvtDtostr, Modes) {
    const DtostrCase cases[] = {
        // mode 0: fixed unless the scientific form is shorter
        {1000, 0, 6, 0, "1000"},
        {10000, 0, 6, 0, "10000"},
        {100000, 0, 6, 0, "1e5"},
        {1234567, 0, 6, 0, "1234570"},
        {123.45, 0, 6, 0, "123.45"},
        {-2.5, 0, 6, 0, "-2.5"},
        {0.1, 0, 6, 0, "0.1"},
        {0.0001, 0, 6, 0, "0.0001"},
        {0.00001, 0, 6, 0, "1e-5"},
        {1e10, 0, 6, 0, "1e10"},
        {0, 0, 6, 0, "0"},
        {-0.0, 0, 6, 0, "0"},
        {1, 0, 6, 0, "1"},
        {0.5, 0, 6, 0, "0.5"},
        {1.5e-7, 0, 6, 0, "1.5e-7"},
        {123456, 0, 6, 0, "123456"},
        {1.0 / 3, 0, 6, 0, "0.333333"},
        {2.0 / 3, 0, 3, 0, "0.667"},
        {9.9999999, 0, 6, 0, "10"},  // rounding carries into a new digit
        {-1e-20, 0, 6, 0, "-1e-20"},
        // mode 1: scientific
        {1234, 1, 6, 0, "1.234e3"},
        {0, 1, 6, 0, "0e0"},
        {1, 1, 6, 0, "1e0"},
        {-0.025, 1, 6, 0, "-2.5e-2"},
        {1e100, 1, 6, 0, "1e100"},
        // mode 2: engineering
        {12345, 2, 6, 0, "12.345e3"},
        {0.00123, 2, 6, 0, "1.23e-3"},
        {0.000123, 2, 6, 0, "123e-6"},
        {0, 2, 6, 0, "0e0"},
        {1, 2, 6, 0, "1e0"},
        {100, 2, 6, 0, "100e0"},
        {-4.7e-8, 2, 6, 0, "-47e-9"},
        {1e15, 2, 6, 0, "1e15"},
        // mode 3: engineering with the suffix letter
        {12345, 3, 6, 0, "12.345k"},
        {4.7e-9, 3, 6, 0, "4.7n"},
        {1e6, 3, 6, 0, "1M"},
        {10000, 3, 6, 0, "10k"},
        {1, 3, 6, 0, "1"},
        {1e15, 3, 6, 0, "1e15"},
        {0, 3, 6, 0, "0"},
        {1e-18, 3, 6, 0, "1a"},
        {2.2e-15, 3, 6, 0, "2.2f"},
        {3.3e-12, 3, 6, 0, "3.3p"},
        {10e-6, 3, 6, 0, "10u"},
        {0.47, 3, 6, 0, "470m"},
        {3.3e9, 3, 6, 0, "3.3G"},
        {999e12, 3, 6, 0, "999T"},
        {1e-19, 3, 6, 0, "100e-21"},  // below atto: the mode-2 text
        {-2.2e3, 3, 6, 0, "-2.2k"},
        // the zero threshold
        {0.001, 0, 6, 0.01, "0"},
        {-0.01, 1, 6, 0.01, "0e0"},
        {0.011, 0, 6, 0.01, "0.011"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(koCvtDtostr(c.x, c.mode, c.digits, c.threshold), c.text)
            << c.x << " mode " << c.mode << " digits " << c.digits;
    }
}

TEST(NumberCvtDtostr, DigitCountsAreBounded) {
    // Many digits of 0.1 still fit the result buffer.
    std::string t = koCvtDtostr(0.1, 0, 1000, 0);
    ASSERT_GT(t.size(), 20u);
    EXPECT_LE(t.size(), (size_t)KO_DTOSTR_MAX_DIGITS + 8);
    EXPECT_EQ(t.compare(0, 19, "0.10000000000000000"), 0);
    std::string small = koCvtDtostr(-1.234567e-300, 1, 1000, 0);
    EXPECT_EQ(small.compare(0, 7, "-1.2345"), 0);
    EXPECT_LE(small.size(), (size_t)KO_DTOSTR_MAX_DIGITS + 8);
    EXPECT_EQ(small.substr(small.size() - 5), "e-300");
    EXPECT_STREQ(koCvtDtostr(1234, 0, 0, 0), "1000");  // fewer than one: one digit
    EXPECT_STREQ(koCvtDtostr(1234, 0, 2, 0), "1200");
}

TEST(NumberCvtDtostr, InfinityAndNan) {
    EXPECT_STREQ(koCvtDtostr(INFINITY, 0, 6, 0), "inf");
    EXPECT_STREQ(koCvtDtostr(-INFINITY, 3, 6, 0), "-inf");
    EXPECT_STREQ(koCvtDtostr(NAN, 1, 6, 0), "nan");
}

const char *g_text;

support::Caught convertCatching(double x, int mode) {
    g_text = nullptr;
    return support::Catching([&] { g_text = koCvtDtostr(x, mode, 6, 0.0); });
}

TEST(NumberCvtDtostr, BadModeThrows1200) {
    for (int mode : {7, 4, -1}) {
        support::Caught c = convertCatching(5.0, mode);
        EXPECT_TRUE(c.thrown) << mode;
        EXPECT_EQ(c.number, KOMSG_CVT_BADMODE) << mode;
        EXPECT_EQ(c.number, 1200) << mode;
        EXPECT_EQ(c.mask, KO_ERR_USAGE) << mode;
    }
    // A value within the threshold is written before the mode is looked at.
    EXPECT_FALSE(convertCatching(0.0, 7).thrown);
    EXPECT_STREQ(g_text, "0");
}

}  // namespace
