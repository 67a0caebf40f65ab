// Fuzz target of number conversion: reads a text as a double with scale and
// unit and as a 64-bit integer, and writes doubles back in every notation.
//
// Input: one control byte (integer base, output mode and digit count), eight
// bytes of a raw double, then the text (up to its first NUL).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kolib/error.h"
#include "kolib/number.h"
#include "kolib_fuzz.h"

namespace {

// The double text buffer holds 136 bytes.
const size_t kDoubleTextMax = 135;

const double kThresholds[] = {0.0, 1e-300, 1e-12, 1e-3, 1.0, 1e300};

// koCvtDtostr for one value; throws only for a mode outside 0 to 3 (message
// 1200), and never for a value within the threshold. Returns the text copied,
// or "" after a throw.
std::string ToText(double x, int mode, int digits, double threshold) {
    static char text[kDoubleTextMax + 2];
    volatile int thrown = 0;
    text[0] = '\0';
    KO_TRY {
        const char *s = koCvtDtostr(x, mode, digits, threshold);
        FUZZ_CHECK(s != nullptr, "koCvtDtostr gave null");
        size_t n = strlen(s);
        FUZZ_CHECK(n > 0 && n <= kDoubleTextMax, "length of a double's text");
        memcpy(text, s, n + 1);
    }
    KO_CATCH {
        thrown = 1;
        FUZZ_CHECK(koErrNumber(koErrCurrent) == 1200 && koErrCurrentMask == KO_ERR_USAGE,
                   "koCvtDtostr threw something other than message 1200");
    }
    KO_END_CATCH;
    bool zero = -threshold <= x && x <= threshold;
    bool validMode = mode >= 0 && mode <= 3;
    FUZZ_CHECK(thrown == (!zero && !validMode),
               "koCvtDtostr threw for a valid call, or did not throw");
    if (zero) {
        bool sci = mode == KO_DTOSTR_SCIENTIFIC || mode == KO_DTOSTR_ENGINEERING;
        FUZZ_CHECK(strcmp(text, sci ? "0e0" : "0") == 0, "a value within the threshold", text);
    }
    return text;
}

void CheckDouble(double x, int mode, int digits, double threshold) {
    std::string text = ToText(x, mode, digits, threshold);
    if (!std::isfinite(x) || text.empty()) return;
    // Seventeen significant digits name every double: the scientific and
    // engineering texts (and the natural one) read back as the same value.
    if (digits >= 17 && threshold == 0.0 && mode >= 0 && mode <= 2) {
        char *end = nullptr;
        double back = strtod(text.c_str(), &end);
        FUZZ_CHECK(*end == '\0', "a double's text has characters strtod does not read",
                   text.c_str());
        FUZZ_CHECK(back == x, "a double's text does not read back as the value", text.c_str());
    }
    if (mode == KO_DTOSTR_SCIENTIFIC && x != 0.0)
        FUZZ_CHECK(strchr(text.c_str(), 'e') != nullptr, "a scientific text without exponent",
                   text.c_str());
}

void CheckParse(const char *text, int base) {
    size_t len = strlen(text);
    const char *end = reinterpret_cast<const char *>(1);
    double d = koParseDouble(text, &end);
    FUZZ_CHECK(end >= text && end <= text + len, "koParseDouble's end outside the text");
    if (end == text) FUZZ_CHECK(d == 0.0, "koParseDouble read nothing but gave a value");
    // What strtod reads is the number; scale and unit only lengthen it. Only
    // plain decimal numbers count: whether hexadecimal, infinite and NaN texts
    // are read is the platform's business.
    char *numEnd = nullptr;
    double plain = strtod(text, &numEnd);
    bool decimal = strspn(text, " \t\n\v\f\r+-0123456789.eE") >= (size_t)(numEnd - text);
    if (!decimal) {
        // nothing to compare
    } else if (numEnd == text) {
        FUZZ_CHECK(end == text, "koParseDouble read past a text strtod does not read");
    } else {
        FUZZ_CHECK(end >= numEnd, "koParseDouble stopped inside the number");
        if (end == numEnd && !std::isnan(plain))
            FUZZ_CHECK(d == plain, "a number without scale changed");
    }
    FUZZ_CHECK(koParseDouble(text, nullptr) == d || std::isnan(d),
               "koParseDouble without end differs");

    const char *iend = reinterpret_cast<const char *>(1);
    int64_t v = koParseInt64(text, &iend, base);
    FUZZ_CHECK(iend >= text && iend <= text + len, "koParseInt64's end outside the text");
    FUZZ_CHECK(koParseInt64(text, nullptr, base) == v, "koParseInt64 without end differs");
    // A decimal read agrees with the C library wherever no wrap-around can
    // happen (up to 18 digits) and no plus sign is involved.
    if (base == 10) {
        const char *p = text;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
        const char *digits = *p == '-' ? p + 1 : p;
        size_t n = strspn(digits, "0123456789");
        if (n > 0 && n <= 18) {
            char *cend = nullptr;
            long long c = strtoll(text, &cend, 10);
            FUZZ_CHECK(v == c && iend == cend, "a decimal integer differs from strtoll");
        }
    }
    // Its text in every base reads back.
    for (int b : {2, 8, 10, 16}) {
        const char *s = koInt64ToText(v, b);
        FUZZ_CHECK(s != nullptr, "koInt64ToText gave null");
        std::string copy = s;
        const char *back = nullptr;
        int64_t r = koParseInt64(copy.c_str(), &back, b);
        FUZZ_CHECK(r == v && *back == '\0', "an integer's text does not read back", copy.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t control = in.Byte();
    double raw = in.Raw<double>();
    std::string text = fuzz::UpToNul(in.Rest());

    static const int kBases[] = {0, 10, 16, 8, 2, 36, 7, 0};
    int base = kBases[control & 7];
    int mode = (control >> 3) & 3;
    if ((control & 0xe0) == 0xe0) mode = 4 + (control & 3);  // also an invalid mode
    int digits = 1 + (int)((size * 7 + control) % 110);
    double threshold = kThresholds[(control >> 5) % 6];

    CheckParse(text.c_str(), base);
    const char *end = nullptr;
    double parsed = koParseDouble(text.c_str(), &end);
    CheckDouble(parsed, mode, digits, threshold);
    CheckDouble(raw, mode, digits, threshold);
    CheckDouble(raw, mode, digits, 0.0);
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
    return 0;
}
