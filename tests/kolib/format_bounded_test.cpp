// Formatter: a directive costs memory bounded by what the buffer takes, not
// by its precision, and still gives the C library's text: in full where the
// C library can be asked for it, cut at the buffer's end for precisions of a
// billion digits.
#include <gtest/gtest.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kolib/format.h"
#include "kolib/memory.h"

namespace {

// The text koVsnprintf writes into a buffer of size bytes, and the size it
// reports as needed.
struct Cut {
    std::string text;
    int needed;
    int result;
};

Cut ko(int size, const char *format, ...) {
    std::vector<char> buf((size_t)size + 1, '#');
    Cut c;
    c.needed = -1;
    va_list ap;
    va_start(ap, format);
    c.result = koVsnprintf(buf.data(), size, &c.needed, format, ap);
    va_end(ap);
    c.text = buf.data();
    return c;
}

// The C library's full text.
std::string libc(const char *format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s((size_t)n, '\0');
    vsnprintf(&s[0], (size_t)n + 1, format, again);
    va_end(again);
    return s;
}

// The C library's text cut to size - 1 characters.
std::string libcCut(int size, const char *format, ...) {
    std::vector<char> buf((size_t)size);
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf.data(), (size_t)size, format, ap);
    va_end(ap);
    return buf.data();
}

const double kValues[] = {1.0 / 3, -2.5e-300, 5e-324,    1.7976931348623157e308,
                          0.1,     0.0,       -0.0,      123456.789,
                          1e22,    HUGE_VAL,  -HUGE_VAL, NAN};

// Precisions around the largest one handed to the platform's converter and
// well past it: every digit beyond the exact expansion is a zero.
TEST(FormatLargePrecision, SameTextAsTheCLibrary) {
    const char *const formats[] = {"%.*f",  "%.*e",  "%.*E",       "%#.*g",     "%#.*G",
                                   "%+.*f", "% .*e", "%-3000.*f|", "%03000.*e", "%.*g"};
    const int precisions[] = {1099, 1100, 1101, 1500, 20000};
    for (const char *f : formats) {
        for (int p : precisions) {
            for (double v : kValues) {
                std::string want = libc(f, p, v);
                Cut got = ko((int)want.size() + 1, f, p, v);
                EXPECT_EQ(got.result, 0) << f << " " << p << " " << v;
                EXPECT_EQ(got.needed, (int)want.size() + 1) << f << " " << p << " " << v;
                EXPECT_TRUE(got.text == want) << f << " " << p << " " << v;
            }
        }
    }
}

TEST(FormatLargePrecision, IntegersPaddedWithCountedZeros) {
    const struct {
        const char *format;
        long value;
    } cases[] = {{"%.*d", -42}, {"%+.*i", 42},    {"%#.*o", 8},     {"%#.*x", 255},
                 {"%.*X", 0},   {"%-8000.*u", 7}, {"%.*hd", 65537}, {"%.*ld", -1234567}};
    for (const auto &c : cases) {
        for (int p : {600, 5000}) {
            std::string want = c.format[strlen(c.format) - 2] == 'l'
                                   ? libc(c.format, p, c.value)
                                   : libc(c.format, p, (int)c.value);
            Cut got = c.format[strlen(c.format) - 2] == 'l'
                          ? ko((int)want.size() + 1, c.format, p, c.value)
                          : ko((int)want.size() + 1, c.format, p, (int)c.value);
            EXPECT_EQ(got.needed, (int)want.size() + 1) << c.format << " " << p;
            EXPECT_TRUE(got.text == want) << c.format << " " << p;
        }
    }
}

// A precision of a billion digits into a 32-byte buffer: the C library's
// text cut at 31 characters. Its first 31 characters are those of the same
// conversion at precision 2000, since every digit past the exact expansion
// is a zero; the size needed is the full length plus one.
TEST(FormatHugePrecision, CutLikeTheCLibrary) {
    const int P = 999999999;
    const struct {
        const char *format;
        double value;
        int length;  // of the full text
    } cases[] = {
        {"%.*f", 1.0 / 3, 2 + P},                // 0.333...
        {"%.*f", 1e300, 301 + 1 + P},            // 301 digits, point, fraction
        {"%.*f", -5e-324, 3 + P},                // -0.000...
        {"%.*e", 1.0 / 3, 1 + 1 + P + 4},        // 3.333...e-01
        {"%#.*g", 1.0 / 3, 2 + (P - 1) + 1},     // 0.333..., P significant digits
        {"%#.*G", 1e-300, 1 + 1 + (P - 1) + 5},  // 1.000...E-300
        {"%.*f", HUGE_VAL, 3},                   // inf: the precision does not count
    };
    for (const auto &c : cases) {
        Cut got = ko(32, c.format, P, c.value);
        int small = P < 2000 ? P : 2000;
        std::string want = libcCut(32, c.format, small, c.value);
        EXPECT_EQ(got.text, want) << c.format << " " << c.value;
        EXPECT_EQ(got.needed, c.length + 1) << c.format << " " << c.value;
        EXPECT_EQ(got.result, c.length + 1 > 32 ? -1 : 0) << c.format << " " << c.value;
    }
    // the reported case itself, spelled out
    Cut third = ko(32, "%.999999999f", 1.0 / 3);
    EXPECT_EQ(third.text, "0.33333333333333331482961625624");
    EXPECT_EQ(third.needed, 1000000002);
    EXPECT_EQ(third.result, -1);

    // integers: the zeros of the precision, then the digits
    Cut zeros = ko(32, "%.999999999d|", 42);
    EXPECT_EQ(zeros.text, std::string(31, '0'));
    EXPECT_EQ(zeros.needed, 999999999 + 1 + 1);
    Cut longZeros = ko(32, "%+.999999999Ld", (long long)-7);
    EXPECT_EQ(longZeros.text, "-" + std::string(30, '0'));
    EXPECT_EQ(longZeros.needed, 1 + 999999999 + 1);
    Cut hexZeros = ko(8, "%#.999999999Lx", (long long)255);
    EXPECT_EQ(hexZeros.text, "0x00000");
    EXPECT_EQ(hexZeros.needed, 2 + 999999999 + 1);
}

// Run with the debug allocator on (KO_MEMDBG), whose statistics hold the
// most memory the library ever had: a billion-digit directive must not raise
// it by more than a small conversion buffer.
long maximumUsage = -1;
void readMaximum(const char *line) {
    long most = 0, now = 0;
    if (sscanf(line, "Maximum memory usage=%ld, current memory usage=%ld", &most, &now) == 2)
        maximumUsage = most;
}

TEST(FormatHugePrecisionMemory, BoundedByTheBuffer) {
    char buf[32];
    int needed = 0;
    koSnprintf(buf, sizeof buf, "%.1200f", 1.0);  // the conversion buffer at its largest
    maximumUsage = -1;
    koMemReport(readMaximum);
    ASSERT_GE(maximumUsage, 0) << "the debug allocator is off";
    long before = maximumUsage;

    for (const char *f :
         {"%.999999999f", "%.999999999e", "%#.999999999g", "%.999999999d", "%.999999999Ld"}) {
        if (f[strlen(f) - 2] == 'L') {
            EXPECT_EQ(koSnprintf(buf, sizeof buf, f, (long long)3), -1) << f;
        } else if (f[strlen(f) - 1] == 'd') {
            EXPECT_EQ(koSnprintf(buf, sizeof buf, f, 3), -1) << f;
        } else {
            EXPECT_EQ(koSnprintf(buf, sizeof buf, f, 2.0 / 3), -1) << f;
        }
    }
    (void)needed;
    maximumUsage = -1;
    koMemReport(readMaximum);
    EXPECT_LT(maximumUsage - before, 64 * 1024);
}

}  // namespace
