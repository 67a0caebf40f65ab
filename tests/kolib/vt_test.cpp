// Value types: integer, 64-bit and floating-point reading with ranges,
// strings with their validators, enumerations and flag sets, string arrays,
// byte blocks, the object tables, and types made and released at run time.
#include <gtest/gtest.h>

#include <float.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kolib/dlc.h"
#include "kolib/error.h"
#include "kolib/strings.h"
#include "kolib/vt.h"
#include "vt_test_util.h"

using vttest::Free;
using vttest::Parse;
using vttest::Parsed;
using vttest::Pieces;
using vttest::Printed;

namespace {

// One parse and what it must give: a value, or the number thrown (0: none).
struct Case {
    const koVT *vt;
    const char *text;
    // Compared only when nothing is thrown; the rows that expect an error put 0 here. The type is
    // wide enough for INT64_MIN.
    long long value;
    int error;
};

// Whether the message holds the pieces in this order.
bool InOrder(const std::string &message, const std::vector<std::string> &pieces) {
    // The search resumes behind the piece just found, so pieces cannot overlap: after "101" a
    // following "0" must come from later in the message, not from inside "101".
    size_t at = 0;
    for (const std::string &p : pieces) {
        size_t found = message.find(p, at);
        if (found == std::string::npos) return false;
        at = found + p.size();
    }
    return true;
}

// Parses each case of a type whose value is the word itself.
template <size_t N> void ExpectWords(const Case (&cases)[N]) {
    // Nothing is freed here, because a word value owns no memory. Types whose value points to a
    // block need a loop of their own.
    for (const Case &c : cases) {
        Parsed p = Parse(*c.vt, c.text);
        // A parse that does not throw counts as error 0, so one comparison catches a wrong number,
        // a missing error and an unexpected one.
        EXPECT_EQ(p.thrown ? p.number : 0, c.error) << c.vt->name << " '" << c.text << "'";
        if (!p.thrown) {
            EXPECT_EQ(p.value, c.value) << c.vt->name << " '" << c.text << "'";
        }
    }
}

// The value of a 64-bit type is the address of a block that holds the number, so it must not be
// null or already freed.
int64_t Int64Of(intptr_t value) {
    return *(const int64_t *)value;
}
// As with Int64Of, the word is an address, here of a double.
double DoubleOf(intptr_t value) {
    return *(const double *)value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

TEST(VTInteger, ParseTable) {
    // The text is read as a floating-point number with an optional scale, checked against the
    // range, and only then cut to an integer. So "4.7kohms" gives 4700 and "2.9" gives 2, while
    // "-0.5" is refused by the unsigned type although cutting would make it 0. The range of
    // koIntVT is symmetric, which leaves out -2147483648. Text left over gives 1400, a value
    // outside the range 1401.
    const Case cases[] = {
        {&koIntVT, "", 0, 0},  // nothing read, nothing left
        {&koIntVT, "  12", 12, 0},
        {&koIntVT, "12 ", 0, 1400},
        {&koIntVT, "   ", 0, 1400},  // blanks only are left over
        {&koIntVT, "1k", 1000, 0},
        {&koIntVT, "1meg", 1000000, 0},
        {&koIntVT, "4.7kohms", 4700, 0},
        {&koIntVT, "2.9", 2, 0},
        {&koIntVT, "-2.9", -2, 0},
        {&koIntVT, "12abc", 0, 1400},
        {&koIntVT, "2147483647", 2147483647, 0},
        {&koIntVT, "-2147483647", -2147483647, 0},
        {&koIntVT, "2147483648", 0, 1401},
        {&koIntVT, "-2147483648", 0, 1401},
        {&koIntVT, "2147483647.5", 0, 1401},  // compared before truncation
        {&koIntVT, "1e300", 0, 1401},
        {&koIntVT, "nan", 0, 1401},  // in no range
        {&koPositiveIntVT, "0.5", 0, 1401},
        {&koPositiveIntVT, "1", 1, 0},
        {&koPositiveIntVT, "0", 0, 1401},
        {&koUnsignedIntVT, "0", 0, 0},
        {&koUnsignedIntVT, "-0.5", 0, 1401},
        {&koCharVT, "1023", 1023, 0},
        {&koCharVT, "1024", 0, 1401},
        {&koCharVT, "1k", 1000, 0},
    };
    ExpectWords(cases);
}

TEST(VTInteger, MessagesCarryTextAndBounds) {
    Parsed range = Parse(koIntVT, "2147483648");
    // The offending text comes first in the message, then the lower bound and the upper bound.
    EXPECT_TRUE(InOrder(range.message, {"2147483648", "-2147483647", "2147483647"}))
        << range.message;
    Parsed rest = Parse(koIntVT, "12abc");
    EXPECT_NE(rest.message.find("12abc"), std::string::npos) << rest.message;

    koVT *percent = koVTCreateInt("percent", 0, 100);
    // Both bounds belong to the range: 100 is taken and 101 refused.
    EXPECT_EQ(Parse(*percent, "100").value, 100);
    Parsed over = Parse(*percent, "101");
    EXPECT_EQ(over.number, 1401);
    EXPECT_TRUE(InOrder(over.message, {"101", "0", "100"})) << over.message;
    koVTRelease(percent);
}

TEST(VTInteger, PrintsDecimalThatParsesBack) {
    // The casts give the list one element type, without which its type could not be deduced.
    for (intptr_t v :
         {(intptr_t)0, (intptr_t)-5, (intptr_t)1000, (intptr_t)2147483647, (intptr_t)-2147483647}) {
        std::string text = Printed(koIntVT, v);
        EXPECT_EQ(text, std::to_string((long long)v));
        EXPECT_EQ(Parse(koIntVT, text).value, v);
    }
    // Kind 0: the word is the value.
    EXPECT_EQ(koIntOps.copy(42, koIntVT.param), 42);
}

TEST(VTInt64, ParseTable) {
    const Case cases[] = {
        {&koInt64VT, "", 0, 0},
        {&koInt64VT, "   ", 0, 0},
        {&koInt64VT, "-", 0, 0},
        {&koInt64VT, " 42", 42, 0},
        {&koInt64VT, "+5", 0, 1400},
        {&koInt64VT, "12x", 0, 1400},
        {&koInt64VT, "1k", 0, 1400},  // no engineering letters here
        {&koInt64VT, "42 ", 0, 1400},
        {&koInt64VT, "9223372036854775807", INT64_MAX, 0},
        {&koInt64VT, "-9223372036854775808", INT64_MIN, 0},
        {&koInt64VT, "0000000000000000000000042", 42, 0},
        // Past the range the reading wraps around: refused rather than
        // taken as a different number.
        {&koInt64VT, "9223372036854775808", 0, 1420},
        {&koInt64VT, "-9223372036854775809", 0, 1420},
        {&koInt64VT, "18446744073709551658", 0, 1420},  // wraps to 42
    };
    // ExpectWords would compare the address of the block, so this loop reads the number through it
    // and frees it. Blank text and a lone minus sign read as 0. The row that wraps to 42 is 2 to
    // the power 64 plus 42; leading zeros do not count towards an overflow.
    for (const Case &c : cases) {
        Parsed p = Parse(*c.vt, c.text);
        EXPECT_EQ(p.thrown ? p.number : 0, c.error) << "'" << c.text << "'";
        if (!p.thrown) {
            EXPECT_EQ(Int64Of(p.value), c.value) << "'" << c.text << "'";
            Free(koInt64VT, p.value);
        }
    }
}

TEST(VTInt64, RangeMessageCarriesBothBoundsAsText) {
    koVT *small = koVTCreateInt64("small", -5, 1234567890123LL);
    // One more than the upper bound.
    Parsed p = Parse(*small, "1234567890124");
    EXPECT_EQ(p.number, 1420);
    EXPECT_TRUE(InOrder(p.message, {"1234567890124", "-5", "1234567890123"})) << p.message;
    // One less than the lower bound; -5 itself is accepted below.
    Parsed low = Parse(*small, "-6");
    EXPECT_EQ(low.number, 1420);
    Parsed ok = Parse(*small, "-5");
    ASSERT_FALSE(ok.thrown);
    EXPECT_EQ(Int64Of(ok.value), -5);
    Free(*small, ok.value);
    koVTRelease(small);
}

TEST(VTInt64, CopiesAreSeparateBlocksAndPrintBack) {
    Parsed p = Parse(koInt64VT, "-9223372036854775808");
    ASSERT_FALSE(p.thrown);
    intptr_t copy = koInt64VT.ops->copy(p.value, koInt64VT.param);
    // Each holder frees its own value, so a copy must be a block of its own.
    ASSERT_NE(copy, p.value);
    EXPECT_EQ(Int64Of(copy), INT64_MIN);
    Free(koInt64VT, copy);
    // The freed block may come back for the next value; the first keeps its own.
    Parsed other = Parse(koInt64VT, "7");
    EXPECT_EQ(Int64Of(p.value), INT64_MIN);
    // The smallest number has no positive counterpart in 64 bits, so printing it cannot rest on
    // negating it first.
    EXPECT_EQ(Printed(koInt64VT, p.value), "-9223372036854775808");
    Parsed back = Parse(koInt64VT, Printed(koInt64VT, p.value));
    EXPECT_EQ(Int64Of(back.value), INT64_MIN);
    Free(koInt64VT, back.value);
    Free(koInt64VT, other.value);
    Free(koInt64VT, p.value);
}

TEST(VTFloat, ParseTable) {
    struct {
        const koVT *vt;
        const char *text;
        double value;
        int error;
    } cases[] = {
        {&koFloatVT, "", 0, 1402},       {&koFloatVT, "1e3", 1000, 0},
        {&koFloatVT, " -2.5", -2.5, 0},  {&koFloatVT, "4.7k", 4700, 0},
        {&koFloatVT, "10uF", 1e-5, 0},   {&koFloatVT, "abc", 0, 1402},
        {&koFloatVT, "1.5 ", 0, 1402},   {&koFloatVT, "1e309", 0, 1403},  // infinite
        {&koFloatVT, "nan", 0, 1403},    {&koFloatVT, "1.7976931348623157e308", DBL_MAX, 0},
        {&koPositiveFloatVT, "0", 0, 0}, {&koPositiveFloatVT, "-1", 0, 1403},
    };
    // Unlike the integer types, empty text is an error here. "1e309" is well formed but becomes
    // infinite, so it fails the range with 1403 and not the reading with 1402. DBL_MAX is inside
    // the range, and the positive type accepts 0.
    for (const auto &c : cases) {
        Parsed p = Parse(*c.vt, c.text);
        EXPECT_EQ(p.thrown ? p.number : 0, c.error) << c.vt->name << " '" << c.text << "'";
        if (!p.thrown) {
            // Scaling by a unit letter may round, as in 10 times 1e-6 for "10uF", so the
            // comparison allows a few units in the last place.
            EXPECT_DOUBLE_EQ(DoubleOf(p.value), c.value) << "'" << c.text << "'";
            Free(*c.vt, p.value);
        }
    }
    Parsed range = Parse(koPositiveFloatVT, "-1");
    // The bounds are shortened to six digits in the message, so DBL_MAX appears as 1.79769e+308.
    EXPECT_TRUE(InOrder(range.message, {"-1", "0", "1.79769e+308"})) << range.message;
}

TEST(VTFloat, PrintsSixSignificantDigitsAndCopies) {
    struct {
        const char *text, *printed;
    } cases[] = {{"1000", "1000"}, {"0.1", "0.1"},    {"1234567", "1234570"},
                 {"-2.5", "-2.5"}, {"100000", "1e5"}, {"0", "0"}};
    // Printing can lose digits: 1234567 is rounded to 1234570. 100000 comes out in the shorter
    // form 1e5.
    for (const auto &c : cases) {
        Parsed p = Parse(koFloatVT, c.text);
        ASSERT_FALSE(p.thrown) << c.text;
        EXPECT_EQ(Printed(koFloatVT, p.value), c.printed);
        intptr_t copy = koFloatVT.ops->copy(p.value, koFloatVT.param);
        EXPECT_NE(copy, p.value);
        // The original is freed before the copy is printed, so a copy that shared its block would
        // be noticed.
        Free(koFloatVT, p.value);
        EXPECT_EQ(Printed(koFloatVT, copy), c.printed);
        Free(koFloatVT, copy);
    }
}

// ---------------------------------------------------------------------------
// Strings

TEST(VTString, StoresTheTextAfterItsValidator) {
    struct {
        const koVT *vt;
        const char *text, *stored;
    } cases[] = {
        {&koStringVT, "Mixed Case", "Mixed Case"},
        {&koStringVT, "", ""},
        {&koStringUpperVT, "Mixed Case 1", "MIXED CASE 1"},
        {&koStringLowerVT, "Mixed Case 1", "mixed case 1"},
        {&koStringRestOfLineVT, " a\tb ", " a\tb "},
        {&koStringRestOfLine1VT, " a\tb ", " a\tb "},
        {&koStringConstVT, " a\tb ", " a\tb "},
        {&koStringNotEmptyVT, "x", "x"},
    };
    for (const auto &c : cases) {
        Parsed p = Parse(*c.vt, c.text);
        ASSERT_FALSE(p.thrown) << c.vt->name;
        EXPECT_STREQ((const char *)p.value, c.stored) << c.vt->name;
        // The validator works on the caller's buffer, so a change of case shows there as well as
        // in the stored string.
        EXPECT_EQ(p.text, c.stored) << c.vt->name << ": the caller's text";
        EXPECT_EQ(Printed(*c.vt, p.value), c.stored);
        intptr_t copy = c.vt->ops->copy(p.value, c.vt->param);
        // An empty string may be shared between value and copy, so separate addresses are required
        // only for text with content.
        if (c.stored[0] != '\0') {
            EXPECT_NE(copy, p.value);
        }
        EXPECT_STREQ((const char *)copy, c.stored);
        Free(*c.vt, p.value);
        Free(*c.vt, copy);
    }
}

TEST(VTString, RefusedTextNamesTheType) {
    Parsed empty = Parse(koStringNotEmptyVT, "");
    EXPECT_EQ(empty.number, 1408);
    EXPECT_NE(empty.message.find("koStringNotEmptyVT"), std::string::npos) << empty.message;

    // A nonzero result accepts the text. For "12a" strspn gives 2 and strlen 3, so it is refused.
    // The first test is needed because empty text would give 0 for both and pass.
    koVT *digits = koVTCreateString("part number", [](char *t) -> int {
        return t[0] != '\0' && strspn(t, "0123456789") == strlen(t);
    });
    Parsed bad = Parse(*digits, "12a");
    EXPECT_EQ(bad.number, 1408);
    EXPECT_TRUE(InOrder(bad.message, {"part number", "12a"})) << bad.message;
    Parsed good = Parse(*digits, "0042");
    ASSERT_FALSE(good.thrown);
    // The value stays text, so the leading zeros survive.
    EXPECT_STREQ((const char *)good.value, "0042");
    Free(*digits, good.value);
    koVTRelease(digits);
}

// ---------------------------------------------------------------------------
// Enumerations and flag sets

TEST(VTEnum, ParseTable) {
    // A row is read as a number at the start of the text or as a name, whole or shortened, without
    // regard to case or to blanks around it. An abbreviation that fits several names gives 1405;
    // an unknown name gives 1404, and so does a number without a name, even one too long for an
    // integer.
    const Case cases[] = {
        {&koYesNoVT, "yes", 1, 0},
        {&koYesNoVT, "  Yes  ", 1, 0},
        {&koYesNoVT, "Y", 1, 0},
        {&koYesNoVT, "n", 0, 0},
        {&koYesNoVT, "1", 1, 0},
        {&koYesNoVT, "1x", 1, 0},  // the number at the start counts
        {&koYesNoVT, " +0", 0, 0},
        {&koYesNoVT, "2", 0, 1404},
        {&koYesNoVT, "-1", 0, 1404},
        {&koYesNoVT, "maybe", 0, 1404},
        {&koYesNoVT, "yess", 0, 1404},
        {&koYesNoVT, "99999999999999999999999", 0, 1404},
        {&koOnOffVT, "o", 0, 1405},  // both names start with it
        {&koOnOffVT, "", 0, 1405},   // abbreviates every name
        {&koOnOffVT, "of", 0, 0},
        {&koOnOffVT, "ON", 1, 0},
        {&koTrueFalseVT, "t", 1, 0},
        {&koErrSevVT, "internal", 5, 0},
        {&koErrSevVT, "D", 6, 0},
        {&koErrSevVT, "S", 1, 0},
        {&koErrSevVT, "Warn", 3, 0},
        {&koErrCntxVT, "log", 3, 0},
        {&koErrCntxVT, "s", 0, 1405},  // Stderr, StatusLine
        {&koErrCntxVT, "statusline", 1, 0},
        {&koErrActionVT, "alert", 1, 0},
        {&koErrActionVT, "2", 2, 0},
        {&koErrStyleVT, "verbose", 1, 0},
    };
    ExpectWords(cases);
}

TEST(VTEnum, UnknownNameListsTheNames) {
    Parsed p = Parse(koYesNoVT, "2");
    EXPECT_EQ(p.number, 1404);
    // The refused text is followed by the names in the order of their values, so No stands before
    // Yes.
    EXPECT_TRUE(InOrder(p.message, {"2", "No, Yes"})) << p.message;
    Parsed sev = Parse(koErrSevVT, "bad");
    EXPECT_NE(sev.message.find("Error, Status, Note, Warning, Fatal, Internal, Disabled"),
              std::string::npos)
        << sev.message;
    Parsed amb = Parse(koOnOffVT, "o");
    EXPECT_NE(amb.message.find("`o'"), std::string::npos) << amb.message;
}

TEST(VTEnum, PrintsNamesThatParseBackAndMarksOthers) {
    const koVT *types[] = {&koYesNoVT,   &koOnOffVT,     &koTrueFalseVT, &koErrSevVT,
                           &koErrCntxVT, &koErrActionVT, &koErrStyleVT};
    // The number of names of the type at the same place in the list above; adding a name to one of
    // these types means changing its count here.
    const int counts[] = {2, 2, 2, 7, 4, 3, 2};
    for (size_t t = 0; t < sizeof types / sizeof types[0]; t++) {
        for (int i = 0; i < counts[t]; i++) {
            std::string name = Printed(*types[t], i);
            EXPECT_EQ(Parse(*types[t], name).value, i) << types[t]->name << " " << name;
        }
        // The count is the first value past the last name. It is printed as a number between
        // question marks, for example ?2? for koYesNoVT.
        EXPECT_EQ(Printed(*types[t], counts[t]), "?" + std::to_string(counts[t]) + "?");
    }
    EXPECT_EQ(Printed(koYesNoVT, 7), "?7?");
    EXPECT_EQ(Printed(koYesNoVT, -1), "?-1?");
    EXPECT_EQ(Printed(koErrSevVT, 5), "Internal");
    EXPECT_EQ(Printed(koErrActionVT, 0), "statusLine");
}

TEST(VTEnum, MadeAtRunTimeKeepsItsOwnNames) {
    char first[] = "red";
    const char *names[] = {first, "green", "blue"};
    koVT *colour = koVTCreateEnum("colour", names, 3);
    first[0] = 'R';  // the type holds copies
    // "gr" fits green alone, so the abbreviation is taken.
    EXPECT_EQ(Parse(*colour, "gr").value, 1);
    EXPECT_EQ(Parse(*colour, "red").value, 0);
    EXPECT_EQ(Printed(*colour, 0), "red");
    Parsed bad = Parse(*colour, "pink");
    EXPECT_NE(bad.message.find("red, green, blue"), std::string::npos) << bad.message;
    // Through koTypespecVT's operations: a copy holds a reference.
    intptr_t held = koTypespecVT.ops->copy((intptr_t)colour, koTypespecVT.param);
    // The value of a typespec is the type record itself, so a copy gives the same address and
    // raises the reference count.
    EXPECT_EQ(held, (intptr_t)colour);
    EXPECT_EQ(colour->refCount, 2);
    EXPECT_EQ(Printed(koTypespecVT, held), "colour");
    Free(koTypespecVT, held);
    EXPECT_EQ(colour->refCount, 1);
    Free(koTypespecVT, (intptr_t)colour);  // the last reference: names and record go
}

class VTFlags : public ::testing::Test {
protected:
    void SetUp() override {
        const char *names[] = {"alpha", "beta", "gamma"};
        // Name number i stands for bit i: alpha is 1, beta 2 and gamma 4. The pointer array is
        // local to SetUp, so the type cannot rely on it afterwards.
        greek = koVTCreateFlags("greek", names, 3);
    }
    void TearDown() override { koVTRelease(greek); }
    koVT *greek = nullptr;
};

TEST_F(VTFlags, ParseTable) {
    // The bits of the tokens are joined: "alpha|gamma" is 1 with 4, giving 5, and "beta + 1" is 2
    // with 1, giving 3. Blanks, tabs, line and form feeds, | and + separate tokens; a comma does
    // not. Numbers may use the three named bits only, so 7 is the largest and 8 gives 1407.
    const Case cases[] = {
        {greek, "alpha|gamma", 5, 0},
        {greek, "beta + 1", 3, 0},
        {greek, "", 0, 0},
        {greek, " \t|+ ", 0, 0},
        {greek, "GAMMA", 4, 0},
        {greek, "g+b", 6, 0},
        {greek, "7", 7, 0},
        {greek, "1\f2\n4", 7, 0},
        {greek, "2abc", 2, 0},  // digits at the start of a token count
        {greek, "8", 0, 1407},
        {greek, "alpha 8", 0, 1407},
        {greek, "99999999999999999999999", 0, 1407},
        {greek, "delta", 0, 1404},
        {greek, "-1", 0, 1404},  // not an unsigned number: a name, unknown
        {greek, "alpha,beta", 0, 1404},
    };
    ExpectWords(cases);
    Parsed unknown = Parse(*greek, "alpha delta");
    // The message quotes the whole text, not just the token that failed.
    EXPECT_TRUE(InOrder(unknown.message, {"alpha delta", "alpha, beta, gamma"})) << unknown.message;
}

TEST_F(VTFlags, AmbiguousAbbreviation) {
    const char *names[] = {"alpha", "alps"};
    koVT *two = koVTCreateFlags("two", names, 2);
    // "alps" fits one name, but "al" begins both, so the second token makes the parse fail.
    Parsed p = Parse(*two, "alps al");
    EXPECT_EQ(p.number, 1405);
    EXPECT_NE(p.message.find("alps al"), std::string::npos) << p.message;
    koVTRelease(two);
}

TEST_F(VTFlags, PrintsSetNamesInPiecesThatParseBack) {
    // Each name and each separator is handed to the output function on its own.
    EXPECT_EQ(Pieces(*greek, 5), (std::vector<std::string>{"alpha", " + ", "gamma"}));
    EXPECT_TRUE(Pieces(*greek, 0).empty());
    // Bits 8 and 16 have no name in this type and are left out of the text without a mark.
    EXPECT_EQ(Pieces(*greek, 2 | 8 | 16), (std::vector<std::string>{"beta"}));
    // These are all the combinations of three bits. 0 prints as empty text, which parses back to
    // 0.
    for (intptr_t v = 0; v < 8; v++) EXPECT_EQ(Parse(*greek, Printed(*greek, v)).value, v);
}

TEST(VTFlagsLimits, ThirtyTwoNamesFillTheWord) {
    std::vector<std::string> own;
    for (int i = 0; i < 33; i++) own.push_back("n" + std::to_string(i));
    std::vector<const char *> names;
    // The pointers are taken after the last string has been added, because growing the vector
    // could move the strings and leave earlier pointers invalid.
    for (const std::string &s : own) names.push_back(s.c_str());
    koVT *wide = koVTCreateFlags("wide", names.data(), 33);
    Parsed top = Parse(*wide, "n31 n0");
    ASSERT_FALSE(top.thrown) << top.message;
    // n31 is the top bit, 0x80000000, and n0 is 1. The cast compares the low 32 bits, however the
    // word was extended to the width of intptr_t.
    EXPECT_EQ((uint32_t)top.value, 0x80000001u);
    // The names come out in bit order, not in the order they were typed.
    EXPECT_EQ(Printed(*wide, top.value), "n0 + n31");
    // 4294967295 has the 32 bits set and is accepted; the next number needs a 33rd bit.
    EXPECT_EQ(Parse(*wide, "4294967295").thrown, false);
    EXPECT_EQ(Parse(*wide, "4294967296").number, 1407);
    EXPECT_EQ(Parse(*wide, "n32").number, 1407);  // no bit left for it
    koVTRelease(wide);
}

// ---------------------------------------------------------------------------
// String arrays and byte blocks

namespace {

std::vector<std::string> Elements(intptr_t value) {
    std::vector<std::string> out;
    // The value is an array of string pointers closed by a null pointer, so an empty list is an
    // array with just that null, not a null value.
    for (char **a = (char **)value; *a != nullptr; a++) out.push_back(*a);
    return out;
}

}  // namespace

TEST(VTStrArray, ParsesWordsAndQuotedWords) {
    struct {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" \t\n", {}},
        {"a b  c", {"a", "b", "c"}},
        {"x\ty\nz", {"x", "y", "z"}},
        {"\"a b\" \"\" c", {"a b", "", "c"}},
        {"\"say \\\"hi\\\"\" back\\\\slash", {"say \"hi\"", "back\\slash"}},
        {"\"open to the end", {"open to the end"}},
    };
    // Blanks alone make no element, while a pair of quotes makes an empty one. A backslash escapes
    // the next character outside quotes too, and a quote left open takes the rest of the text.
    for (const auto &c : cases) {
        Parsed p = Parse(koStrArrayVT, c.text);
        ASSERT_FALSE(p.thrown);
        EXPECT_EQ(Elements(p.value), c.words) << "'" << c.text << "'";
        Free(koStrArrayVT, p.value);
    }
}

TEST(VTStrArray, PrintQuotesWhereNeededAndParsesBack) {
    Parsed three = Parse(koStrArrayVT, "\"a b\" \"\" c");
    // The whole list arrives as one piece, unlike the names of a flag set.
    EXPECT_EQ(Pieces(koStrArrayVT, three.value), (std::vector<std::string>{"\"a b\" \"\" c"}));
    Free(koStrArrayVT, three.value);

    // Elements with every character the quoting must take care of.
    char e0[] = "tab\there", e1[] = "new\nline", e2[] = "quo\"te", e3[] = "trail\\",
         e4[] = "\"lead", e5[] = "", e6[] = "plain";
    // Built by hand in the layout Elements reads. The strings are on the stack, so this array is
    // printed but not handed to Free.
    char *array[] = {e0, e1, e2, e3, e4, e5, e6, nullptr};
    std::string printed = Printed(koStrArrayVT, (intptr_t)array);
    Parsed back = Parse(koStrArrayVT, printed);
    // The blanks and line feeds would split an element, and the quotes and the trailing backslash
    // would change how the text is read, so a lost escape shows up as a different list.
    EXPECT_EQ(Elements(back.value), (std::vector<std::string>{e0, e1, e2, e3, e4, e5, e6}))
        << printed;
    Free(koStrArrayVT, back.value);
}

TEST(VTStrArray, CopyIsIndependent) {
    Parsed p = Parse(koStrArrayVT, "one two");
    intptr_t copy = koStrArrayVT.ops->copy(p.value, koStrArrayVT.param);
    ASSERT_NE(copy, p.value);
    char **a = (char **)p.value, **b = (char **)copy;
    // Not only the array but also the strings in it have to be duplicated.
    EXPECT_NE(a[0], b[0]);
    Free(koStrArrayVT, p.value);
    EXPECT_EQ(Elements(copy), (std::vector<std::string>{"one", "two"}));
    Free(koStrArrayVT, copy);
}

TEST(VTByteBlock, HoldsTheBytesAndPrintsAPreview) {
    Parsed hello = Parse(koByteBlockVT, "hello");
    const koByteBlock *b = (const koByteBlock *)hello.value;
    EXPECT_EQ(b->length, 5);
    EXPECT_EQ(b->refCount, 1);
    // The length is passed along, so the comparison does not depend on a terminator in the block.
    EXPECT_EQ(std::string(b->data, 5), "hello");
    EXPECT_EQ(Pieces(koByteBlockVT, hello.value), (std::vector<std::string>{"5 bytes: hello..."}));
    Free(koByteBlockVT, hello.value);

    std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    Parsed longer = Parse(koByteBlockVT, forty);
    // The preview stops after 32 of the 40 bytes, that is after the letter v.
    EXPECT_EQ(Printed(koByteBlockVT, longer.value), "40 bytes: " + forty.substr(0, 32) + "...");
    ((koByteBlock *)longer.value)->data[3] = '\0';  // a NUL ends the preview
    // The count comes from the stored length and stays 40, though the preview now ends after three
    // characters.
    EXPECT_EQ(Printed(koByteBlockVT, longer.value), "40 bytes: 012...");
    Free(koByteBlockVT, longer.value);

    Parsed empty = Parse(koByteBlockVT, "");
    // The dots are printed whether or not anything was cut off.
    EXPECT_EQ(Printed(koByteBlockVT, empty.value), "0 bytes: ...");
    Free(koByteBlockVT, empty.value);
}

TEST(VTByteBlock, CopiesShareTheBlockUntilTheLastFree) {
    Parsed p = Parse(koByteBlockVT, "shared");
    intptr_t copy = koByteBlockVT.ops->copy(p.value, koByteBlockVT.param);
    // Both values are the same block, so a change made through one would be seen through the
    // other.
    EXPECT_EQ(copy, p.value);
    EXPECT_EQ(((koByteBlock *)p.value)->refCount, 2);
    Free(koByteBlockVT, copy);
    // The first free only lowers the count; the block stays readable, as the next line checks.
    EXPECT_EQ(((koByteBlock *)p.value)->refCount, 1);
    EXPECT_EQ(Printed(koByteBlockVT, p.value), "6 bytes: shared...");
    Free(koByteBlockVT, p.value);
}

// ---------------------------------------------------------------------------
// Object tables

namespace {

// Journal of the object functions of a made-up object type.
struct Journal {
    int texts = 0, prints = 0, copies = 0, frees = 0, parses = 0;
};
// The object functions get no argument for the test's own data, so they count in a global, which
// each row resets.
Journal journal;
char theObject[] = "the object";

const char *JText(void *o) {
    journal.texts++;
    return (const char *)o;
}
// Prints in three pieces, and the brackets tell its output from that of JText.
void JPrint(void *o, koVTOutFn out, void *arg) {
    journal.prints++;
    out(arg, "<");
    out(arg, (const char *)o);
    out(arg, ">");
}
// Returns the object it was given, so the address looks alike for owning and non-owning tables and
// the counter alone tells whether it was called.
void *JCopy(void *o) {
    journal.copies++;
    return o;
}
// The object is static, so this counts and releases nothing.
void JFree(void *) {
    journal.frees++;
}
void *JParse(const char *) {
    journal.parses++;
    return theObject;
}

}  // namespace

TEST(VTObject, TablesCallTheObjectsFunctionsTheyOwn) {
    struct {
        const koVTOps *ops;
        bool text, parses, owns;
    } rows[] = {
        {&koObjectTextOps, true, false, true},     {&koObjectPrintOps, false, false, true},
        {&koObjectRefOps, false, false, false},    {&koObjectParseOps, false, true, true},
        {&koObjectRefTextOps, true, false, false},
    };
    int row = 0;
    for (const auto &r : rows) {
        // The first slot holds either a function that returns text or one that prints, and the
        // table in the row decides how it is called. A mismatch would call a function through the
        // wrong signature.
        koObjFuncs funcs = {r.text ? KO_VT_FUNC(JText) : KO_VT_FUNC(JPrint), JCopy, JFree, JParse};
        // The type keeps the address of funcs, a local of this round, so the type is released
        // before the round ends.
        koVT *vt = koVTCreate("object", r.ops, &funcs);
        journal = Journal();
        EXPECT_EQ(r.ops->kind, KO_VT_POINTER);

        Parsed p = Parse(*vt, "anything");
        // A table without a parser gives 0, not an error.
        EXPECT_EQ(p.value, r.parses ? (intptr_t)theObject : 0) << row;
        EXPECT_EQ(journal.parses, r.parses ? 1 : 0) << row;

        intptr_t v = (intptr_t)theObject;
        EXPECT_EQ(Printed(*vt, v), r.text ? "the object" : "<the object>") << row;
        EXPECT_EQ(vt->ops->copy(v, vt->param), v) << row;
        Free(*vt, v);
        // The tables that do not own pass the address through and leave both counters at 0.
        EXPECT_EQ(journal.copies, r.owns ? 1 : 0) << row;
        EXPECT_EQ(journal.frees, r.owns ? 1 : 0) << row;
        // No value: nothing is called, an empty text is printed.
        Free(*vt, 0);
        EXPECT_EQ(Printed(*vt, 0), "") << row;
        EXPECT_EQ(journal.frees, r.owns ? 1 : 0) << row;
        koVTRelease(vt);  // funcs stays the caller's
        row++;
    }
}

TEST(VTObject, KindsOfTheValueTables) {
    EXPECT_EQ(koIntOps.kind, KO_VT_WORD);
    EXPECT_EQ(koEnumOps.kind, KO_VT_WORD);
    EXPECT_EQ(koFlagsOps.kind, KO_VT_WORD);
    for (const koVTOps *ops : {&koInt64Ops, &koDoubleOps, &koStringOps, &koFileNameOps})
        EXPECT_EQ(ops->kind, KO_VT_POINTER);
    for (const koVT *marker : {&koAnyVT, &koCallbackVT, &koVoidVT}) {
        // These records have no operations at all, so code that goes through ops has to test for
        // null first.
        EXPECT_EQ(marker->ops, nullptr);
        EXPECT_EQ(marker->param, nullptr);
    }
}

TEST(VTObject, TypespecPrintsNamesAndHasNoParser) {
    EXPECT_EQ(Printed(koTypespecVT, (intptr_t)&koIntVT), "koIntVT");
    EXPECT_EQ(Printed(koTypespecVT, (intptr_t)&kzDlcVT), "kzDlcVT");
    EXPECT_EQ(Parse(koTypespecVT, "koIntVT").value, 0);
    // A built-in record is never destroyed: a copy and its free balance.
    intptr_t held = koTypespecVT.ops->copy((intptr_t)&koIntVT, koTypespecVT.param);
    // A built-in record starts with one reference, and the copy adds the second.
    EXPECT_EQ(koIntVT.refCount, 2);
    Free(koTypespecVT, held);
    // The record is global, so a count left raised here would carry over into later tests.
    EXPECT_EQ(koIntVT.refCount, 1);
}

TEST(VTObject, ErrorsAreHeldByReference) {
    koErr *err = koErrCreateText("demo", KO_SEV_WARNING, "disk nearly full");
    EXPECT_EQ(Parse(koErrVT, "x").value, 0);
    std::string text = Printed(koErrVT, (intptr_t)err);
    EXPECT_NE(text.find("disk nearly full"), std::string::npos) << text;
    // The severity appears under the name that koErrSevVT prints for it.
    EXPECT_NE(text.find("Warning"), std::string::npos) << text;
    intptr_t copy = koErrVT.ops->copy((intptr_t)err, koErrVT.param);
    EXPECT_EQ(copy, (intptr_t)err);
    EXPECT_EQ(err->refCount, 2);
    Free(koErrVT, copy);
    EXPECT_EQ(err->refCount, 1);
    // Gives up the reference that came with creating the error.
    Free(koErrVT, (intptr_t)err);
}

TEST(VTObject, SharedObjectsAreHeldByReference) {
    std::string name = std::string(KOLIB_TEST_LIBDIR) + "/dlc_plain";
    for (char &c : name)
        if (c == '/') c = '\\';
    // Assigned inside the guarded call and read after it; volatile makes the later reads take the
    // stored pointer.
    kzDlc *volatile dlc = nullptr;
    const char *path = name.c_str();
    support::Caught c = support::Catching([&] { dlc = kzDlcLoad(path); });
    ASSERT_FALSE(c.thrown) << c.text;
    EXPECT_EQ(Printed(kzDlcVT, (intptr_t)dlc), kzDlcName(dlc));
    EXPECT_NE(Printed(kzDlcVT, (intptr_t)dlc).find("dlc_plain"), std::string::npos);
    intptr_t copy = kzDlcVT.ops->copy((intptr_t)dlc, kzDlcVT.param);
    // A copy of the value takes a reference on the loaded object; it does not load it a second
    // time.
    EXPECT_EQ(dlc->references, 2);
    Free(kzDlcVT, copy);
    EXPECT_EQ(dlc->references, 1);
    // A plain copy of the volatile pointer for the second guarded call to capture.
    kzDlc *d = dlc;
    c = support::Catching([&] { kzDlcUnload(d); });
    EXPECT_FALSE(c.thrown) << c.text;
}

TEST(VTObject, RecordsPrintTheirFirstFieldAndAreNotOwned) {
    struct Part {
        // The name must stay the first field, because the type prints the text pointer found at
        // the start of the record.
        const char *name;
        int pins;
    } part = {"U7", 14};
    EXPECT_EQ(Printed(koPrefVT, (intptr_t)&part), "U7");
    // The copy is the same address with nothing counted, so the record has to outlive the values
    // that refer to it.
    EXPECT_EQ(koPrefVT.ops->copy((intptr_t)&part, koPrefVT.param), (intptr_t)&part);
    Free(koPrefVT, (intptr_t)&part);  // not the type's to free
    EXPECT_EQ(part.pins, 14);
    EXPECT_EQ(Parse(koPrefVT, "U7").value, 0);
}

// ---------------------------------------------------------------------------
// Value types made at run time

TEST(VTRunTime, EachTableReleasesWhatItsTypeOwns) {
    const char *names[] = {"a", "b"};
    // One type from each creation function, and an enumeration without names besides. The checks
    // below pick types by position, so the order matters.
    koVT *made[] = {
        koVTCreateInt("i", -1, 1),          koVTCreateInt64("l", 0, 9),
        koVTCreateDouble("d", 0.5, 1.5),    koVTCreateString("s", nullptr),
        koVTCreateEnum("e", names, 2),      koVTCreateFlags("f", names, 2),
        koVTCreateEnum("none", nullptr, 0), koVTCreateFile("file", nullptr, -1),
    };
    const char *expectName[] = {"i", "l", "d", "s", "e", "f", "none", "file"};
    for (size_t i = 0; i < sizeof made / sizeof made[0]; i++) {
        EXPECT_STREQ(made[i]->name, expectName[i]);
        EXPECT_EQ(made[i]->refCount, 1);
        // Adding a reference returns the same type, and the release that follows brings the count
        // back to 1.
        EXPECT_EQ(koVTAddRef(made[i]), made[i]);
        koVTRelease(made[i]);
        EXPECT_EQ(made[i]->refCount, 1);
    }
    Parsed d = Parse(*made[2], "2");
    // The type at position 2 reaches up to 1.5, so 2 is out of range.
    EXPECT_EQ(d.number, 1403);
    // Empty text is ambiguous where several names exist, as in koOnOffVT; with no names there is
    // nothing to abbreviate, so it is unknown.
    EXPECT_EQ(Parse(*made[6], "").number, 1404);  // no names at all
    // 3 is a and b together, the highest value of two flags.
    EXPECT_EQ(Parse(*made[5], "3").value, 3);
    for (koVT *vt : made) koVTRelease(vt);  // the sanitizer's leak check sees the rest
    // Releasing a null type is allowed and does nothing.
    koVTRelease(nullptr);
}
