/* Value types of numbers: 32-bit integers read as engineering numbers,
 * 64-bit integers in 8-byte blocks, doubles in 8-byte blocks. */
#include <float.h>
#include <stdint.h>
#include <string.h>

#include "../messages/kolib.msg.h"
#include "kolib/memory.h"
#include "kolib/number.h"
#include "vt_int.h"

namespace {

// Reads text as a number, checks it against a minimum and a maximum, and hands it on through
// koVTValue. Each parser first demands that the whole text was consumed, then tests the range
// behind param, and allocates or stores only after that, so a raise leaves no block behind. 32-bit
// integers travel in the word itself, while 64-bit integers and doubles live in 8-byte blocks that
// the word points to. For those two, a zero word stands for no block and prints as empty text.
char emptyText[1];

/* ------------------------------------------------------------------------ */
/* 32-bit integers                                                          */
/* ------------------------------------------------------------------------ */

/* The range test comes before the truncation, so 0.5 is not a positive
 * integer; it is written so that a NaN fails it. */
int intParse(char *text, const void *param) {
    const koIntRange *range = (const koIntRange *)param;
    if (text == NULL) text = emptyText;
    const char *end = text;
    double x = koParseDouble(text, &end);
    if (*end != '\0') KO_VT_RAISE(KOMSG_VT_TRAILING, text);
    // With a maximum of 2147483647, the text 2147483647.5 is refused although it would truncate to
    // a legal value, so the cast below cannot overflow; 7.9 passes and is stored as 7.
    if (!(x >= (double)range->min && x <= (double)range->max))
        KO_VT_RAISE(KOMSG_VT_INTRANGE, text, (int)range->min, (int)range->max);
    koVTValue = (intptr_t)(int32_t)x; /* toward zero */
    return 0;
}

int intPrint(intptr_t value, const void *, koVTOutFn out, void *outArg) {
    out(outArg, koIntToText((int)value));
    return 0;
}

/* ------------------------------------------------------------------------ */
/* 64-bit integers                                                          */
/* ------------------------------------------------------------------------ */

/* koParseInt64 wraps around on overflow: whether the decimal digits that end
 * at end, with the minus sign before them, name a 64-bit value. */
bool decimalFits(const char *text, const char *end) {
    // Searching backwards from end means that whatever precedes the digits need not be parsed a
    // second time.
    const char *digits = end;
    while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') digits--;
    // Must be settled before the leading zeros are skipped: in -0009 the character ahead of the 9
    // is a zero, not the minus.
    bool negative = digits > text && digits[-1] == '-';
    while (digits < end && *digits == '0') digits++;
    size_t n = (size_t)(end - digits);
    // Up to 18 digits always fit and 20 or more never do. At exactly 19, byte order equals numeric
    // order, and the negative limit is one higher: 9223372036854775808 fits only with a minus.
    if (n != 19) return n < 19;
    return memcmp(digits, negative ? "9223372036854775808" : "9223372036854775807", 19) <= 0;
}

int64_t *newInt64(int64_t v) {
    // The block belongs to whoever holds the value and goes back through blockFree, whose size of
    // 8 must stay equal to the size requested here and in newDouble.
    int64_t *block = (int64_t *)koMemFlAlloc((int)sizeof(int64_t), "koInt64T");
    *block = v;
    return block;
}

int int64Parse(char *text, const void *param) {
    const koInt64Range *range = (const koInt64Range *)param;
    if (text == NULL) text = emptyText;
    const char *end = text;
    int64_t v = koParseInt64(text, &end, 10);
    if (*end != '\0') KO_VT_RAISE(KOMSG_VT_TRAILING, text);
    // decimalFits has to be asked as well, because v may have wrapped into the range:
    // 18446744073709551617 is 2^64 + 1 and would arrive as 1.
    if (!decimalFits(text, end) || v < range->min || v > range->max) {
        /* koInt64ToText has one buffer: each bound is copied before the next. */
        char minText[32], maxText[32];
        strncpy(minText, koInt64ToText(range->min, 10), sizeof minText - 1);
        // strncpy writes no terminator when the source fills its count. The longest decimal bound,
        // -9223372036854775808, takes 20 characters, so nothing is cut.
        minText[sizeof minText - 1] = '\0';
        strncpy(maxText, koInt64ToText(range->max, 10), sizeof maxText - 1);
        maxText[sizeof maxText - 1] = '\0';
        KO_VT_RAISE(KOMSG_VT_INT64RANGE, text, minText, maxText);
    }
    koVTValue = (intptr_t)newInt64(v);
    return 0;
}

int int64Print(intptr_t value, const void *, koVTOutFn out, void *outArg) {
    const int64_t *block = (const int64_t *)value;
    out(outArg, block != NULL ? koInt64ToText(*block, 10) : "");
    return 0;
}

// Serves both the 64-bit integers and the doubles, as their blocks have the same size.
void blockFree(intptr_t value, const void *) {
    if (value != 0) koMemFlFree((void *)value, 8);
}

// The copy gets its own block, so the two values can be freed in either order; sharing the pointer
// would free one block twice.
intptr_t int64Copy(intptr_t value, const void *) {
    return value != 0 ? (intptr_t)newInt64(*(const int64_t *)value) : 0;
}

/* ------------------------------------------------------------------------ */
/* Doubles                                                                  */
/* ------------------------------------------------------------------------ */

double *newDouble(double x) {
    double *block = (double *)koMemFlAlloc((int)sizeof(double), "Double");
    *block = x;
    return block;
}

int doubleParse(char *text, const void *param) {
    const koDoubleRange *range = (const koDoubleRange *)param;
    if (text == NULL) text = emptyText;
    // Empty text needs its own test: *end can be the terminator there too, so the check below
    // could not tell it from a complete number.
    if (text[0] == '\0') KO_VT_RAISE(KOMSG_VT_NOTFLOAT, text);
    const char *end = text;
    double x = koParseDouble(text, &end);
    if (*end != '\0') KO_VT_RAISE(KOMSG_VT_NOTFLOAT, text);
    if (!(x >= range->min && x <= range->max)) /* a NaN is in no range */
        KO_VT_RAISE(KOMSG_VT_FLOATRANGE, text, range->min, range->max);
    koVTValue = (intptr_t)newDouble(x);
    return 0;
}

int doublePrint(intptr_t value, const void *, koVTOutFn out, void *outArg) {
    const double *block = (const double *)value;
    out(outArg, block != NULL ? koCvtDtostr(*block, KO_DTOSTR_NATURAL, 6, 0.0) : "");
    return 0;
}

intptr_t doubleCopy(intptr_t value, const void *) {
    return value != 0 ? (intptr_t)newDouble(*(const double *)value) : 0;
}

koIntRange positiveRange = {1, 2147483647};
koIntRange unsignedRange = {0, 2147483647};
// The lowest 32-bit value, -2147483648, lies outside this range, which is symmetric around zero.
koIntRange intRange = {-2147483647, 2147483647};
koIntRange charRange = {0, 1023};
koInt64Range int64Range = {INT64_MIN, INT64_MAX};
// Zero is accepted here, unlike in positiveRange, which starts at 1.
koDoubleRange positiveFloatRange = {0.0, DBL_MAX};
// The bounds are finite, so an infinity is refused by the range test in doubleParse.
koDoubleRange floatRange = {-DBL_MAX, DBL_MAX};

}  // namespace

extern "C" {

const koVTOps koIntOps = {KO_VT_WORD,   intParse,     intPrint,
                          koVTWordFree, koVTWordCopy, koVTFreeParam};
const koVTOps koInt64Ops = {KO_VT_POINTER, int64Parse, int64Print,
                            blockFree,     int64Copy,  koVTFreeParam};
const koVTOps koDoubleOps = {KO_VT_POINTER, doubleParse, doublePrint,
                             blockFree,     doubleCopy,  koVTFreeParam};

koVT koPositiveIntVT = {"koPositiveIntVT", &koIntOps, &positiveRange, 1};
koVT koUnsignedIntVT = {"koUnsignedIntVT", &koIntOps, &unsignedRange, 1};
koVT koIntVT = {"koIntVT", &koIntOps, &intRange, 1};
koVT koCharVT = {"koCharVT", &koIntOps, &charRange, 1};
koVT koInt64VT = {"koInt64VT", &koInt64Ops, &int64Range, 1};
koVT koPositiveFloatVT = {"koPositiveFloatVT", &koDoubleOps, &positiveFloatRange, 1};
koVT koFloatVT = {"koFloatVT", &koDoubleOps, &floatRange, 1};

}  // extern "C"
