/* Number conversion: doubles with engineering scale letters and unit words,
 * 64-bit integers, integer texts and the natural/scientific/engineering
 * writing of doubles. Every result lives in a library-owned static buffer. */
#include "kolib/number.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "../messages/kolib.msg.h"
#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/msg.h"
#include "platform/platform.h"

/* ------------------------------------------------------------------------ */
/* Reading                                                                  */
/* ------------------------------------------------------------------------ */

namespace {

inline int lowerAscii(int c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

/* Length of the common prefix of text (compared without regard to case) and
 * the lower-case word. */
size_t commonPrefix(const char *text, const char *word) {
    size_t n = 0;
    while (word[n] && lowerAscii((unsigned char)text[n]) == word[n]) n++;
    return n;
}

struct Scale {
    char letter;
    double factor;
    const char *word; /* NULL: exactly the letter is taken */
};

/* "m" is milli unless an "e" follows (meg); handled in scaleFor. */
const Scale kScales[] = {
    {'a', 1e-18, "atto"}, {'f', 1e-15, "femto"}, {'p', 1e-12, "pico"},
    {'n', 1e-9, "nano"},  {'u', 1e-6, NULL},     {'m', 1e-3, "milli"},
    {'k', 1e3, "kilo"},   {'g', 1e9, "giga"},    {'t', 1e12, "tera"},
};
const Scale kMeg = {'m', 1e6, "meg"};

const Scale *scaleFor(const char *rest) {
    int c = lowerAscii((unsigned char)rest[0]);
    if (c == 'm' && lowerAscii((unsigned char)rest[1]) == 'e') return &kMeg;
    for (const Scale &s : kScales)
        if (s.letter == c) return &s;
    return NULL;
}

/* Length of the unit word at rest (0 when its first letter names no unit). */
size_t unitLength(const char *rest) {
    switch (lowerAscii((unsigned char)rest[0])) {
    case 'a': return commonPrefix(rest, "amps");
    case 'f': return commonPrefix(rest, "farads");
    case 'o': return commonPrefix(rest, "ohms");
    case 's': return commonPrefix(rest, "seconds");
    case 'v': return commonPrefix(rest, "volts");
    case 'h': {
        size_t hz = commonPrefix(rest, "hz");
        size_t henries = commonPrefix(rest, "henries");
        return hz > henries ? hz : henries;
    }
    default: return 0;
    }
}

}  // namespace

extern "C" double koParseDouble(const char *text, const char **end) {
    char *after = NULL;
    double value = strtod(text, &after);
    if (after == text) {
        if (end) *end = text;
        return 0.0;
    }
    const char *p = after;
    if (const Scale *s = scaleFor(p)) {
        value *= s->factor;
        if (s->word) {
            size_t n = commonPrefix(p, s->word);
            p += n > 0 ? n : 1;
        } else {
            p += 1;
        }
    }
    p += unitLength(p);
    if (end) *end = p;
    return value;
}

extern "C" int64_t koParseInt64(const char *text, const char **end, int base) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    int negative = 0;
    if (*p == '-') {
        negative = 1;
        p++;
    }
    if ((base == 0 || base == 16) && *p == '0') {
        p++;
        if (*p == 'x') {
            p++;
            base = 16;
        } else if (base == 0) {
            base = 8;
        }
    } else if (base == 0) {
        base = 10;
    }
    /* Unsigned arithmetic: overflow wraps around without undefined behaviour. */
    uint64_t value = 0;
    for (;; p++) {
        int c = (unsigned char)*p, digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base > 10 && c >= 'a' && c <= 'z') digit = c - 'a' + 10;
        else if (base > 10 && c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
        else break;
        if (digit >= base) break;
        value = value * (uint64_t)base + (uint64_t)digit;
    }
    if (end) *end = p;
    if (negative) value = 0 - value;
    return (int64_t)value;
}

/* ------------------------------------------------------------------------ */
/* Integer texts                                                            */
/* ------------------------------------------------------------------------ */

namespace {

/* Largest width and minimum honoured by koInt64Format. */
const int KO_INT64_MAX_WIDTH = INT_MAX - 16;

const char kDigitsLower[] = "0123456789abcdef";
const char kDigitsUpper[] = "0123456789ABCDEF";

/* The 64-bit text buffer: grows, never shrinks; released at exit. */
struct GrowBuffer {
    char *data;
    size_t size;
};

/* The result buffers of the conversions. */
struct NumberBuffers {
    char intBuffers[8][80]; /* koIntToText, eight in turn */
    int intBufferNext;
    GrowBuffer int64Buffer; /* koInt64Format */
    char dblBuffer[136];    /* koCvtDtostr */
};
NumberBuffers nb;

void int64BufferRelease(void *arg) {
    GrowBuffer *b = (GrowBuffer *)arg;
    koFree(b->data);
    b->data = NULL;
    b->size = 0;
}

/* The registered pair is (release, &nb.int64Buffer), the same after every
 * growth, so the registry never holds a stale block address. */
char *int64BufferReserve(size_t need) {
    if (nb.int64Buffer.size < need) {
        nb.int64Buffer.data = (char *)koRealloc(nb.int64Buffer.data, (int)need, "koStaticBuffer");
        nb.int64Buffer.size = need;
        koExitHandlerAdd(int64BufferRelease, &nb.int64Buffer);
    }
    return nb.int64Buffer.data;
}

}  // namespace

namespace {

/* Appends the decimal text of v at out; returns the new end. The magnitude as
 * unsigned covers the most negative value too. (Other conversions here call
 * this, not koIntToText: that would use up one of the caller's eight buffers.) */
char *putInt(char *out, int v) {
    unsigned int mag = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag);
    if (v < 0) *out++ = '-';
    while (n) *out++ = tmp[--n];
    return out;
}

}  // namespace

extern "C" const char *koIntToText(int value) {
    char *buf = nb.intBuffers[nb.intBufferNext];
    nb.intBufferNext = (nb.intBufferNext + 1) % 8;
    *putInt(buf, value) = '\0';
    return buf;
}

extern "C" const char *koInt64Format(int64_t value, int base, int width, int minimum, int flags) {
    if (base < 2 || base > 16) base = 10;
    /* The buffer is sized in ints (koRealloc): absurd widths are cut. */
    if (width < 0) width = 0;
    if (width > KO_INT64_MAX_WIDTH) width = KO_INT64_MAX_WIDTH;
    if (minimum < 0) minimum = 0;
    if (minimum > KO_INT64_MAX_WIDTH) minimum = KO_INT64_MAX_WIDTH;
    /* Room for the width, or for the minimum digits with sign and prefix;
     * 64 binary digits with sign and prefix fit in the least size. size_t
     * arithmetic: no int can overflow it. */
    size_t need = 75;
    if ((size_t)width + 2 > need) need = (size_t)width + 2;
    if ((size_t)minimum + 5 > need) need = (size_t)minimum + 5;
    char *buf = int64BufferReserve(need);

    const char *digitSet = (flags & KO_FMT_UPPER) ? kDigitsUpper : kDigitsLower;
    int isSigned = !(flags & KO_FMT_UNSIGNED);
    uint64_t mag = (uint64_t)value;
    int minus = 0;
    if (isSigned && value < 0) {
        mag = 0 - mag;
        minus = 1;
    }
    size_t signLen = (minus || (isSigned && (flags & (KO_FMT_PLUS | KO_FMT_SPACE)))) ? 1 : 0;

    /* Built from the end backwards: p is the first character of the text. */
    char *p = buf + need - 1;
    *p = '\0';
    size_t digits = 0;
    while (mag) {
        *--p = digitSet[mag % (unsigned)base];
        mag /= (unsigned)base;
        digits++;
    }
    while (digits < (size_t)minimum) {
        *--p = '0';
        digits++;
    }
    size_t prefixLen = 0;
    if (flags & KO_FMT_ALT) prefixLen = base == 8 ? 1 : base == 16 ? 2 : 0;
    if (flags & KO_FMT_ZERO) {
        while (digits + signLen + prefixLen < (size_t)width) {
            *--p = '0';
            digits++;
        }
    }
    if (flags & KO_FMT_ALT) {
        if (base == 8) {
            *--p = '0';
        } else if (base == 16) {
            *--p = (flags & KO_FMT_UPPER) ? 'X' : 'x';
            *--p = '0';
        }
    }
    if (minus) {
        *--p = '-';
    } else if (isSigned) {
        int sign = flags & (KO_FMT_PLUS | KO_FMT_SPACE);
        if (sign == KO_FMT_PLUS) *--p = '+';
        else if (sign == KO_FMT_SPACE) *--p = ' ';
    }
    size_t len = (size_t)(buf + need - 1 - p);
    if (!(flags & (KO_FMT_LEFT | KO_FMT_ZERO))) {
        while (len < (size_t)width) {
            *--p = ' ';
            len++;
        }
    }
    memmove(buf, p, len + 1);
    if (flags & KO_FMT_LEFT) {
        while (len < (size_t)width) buf[len++] = ' ';
        buf[len] = '\0';
    }
    return buf;
}

extern "C" const char *koInt64ToText(int64_t value, int base) {
    return koInt64Format(value, base, 0, 1, 0);
}

/* ------------------------------------------------------------------------ */
/* Doubles                                                                  */
/* ------------------------------------------------------------------------ */

namespace {

int decimalLength(int v) {
    int n = v < 0 ? 2 : 1;
    unsigned int mag = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
    while (mag >= 10) {
        mag /= 10;
        n++;
    }
    return n;
}

/* The fixed form of the n digits with k integer digits. */
char *putFixed(char *out, const char *digits, int n, int k) {
    if (k <= 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -k; i++) *out++ = '0';
        memcpy(out, digits, (size_t)n);
        return out + n;
    }
    if (n > k) {
        memcpy(out, digits, (size_t)k);
        out += k;
        *out++ = '.';
        memcpy(out, digits + k, (size_t)(n - k));
        return out + (n - k);
    }
    memcpy(out, digits, (size_t)n);
    out += n;
    for (int i = n; i < k; i++) *out++ = '0';
    return out;
}

/* Suffix letters for the exponents -18, -15, ... 12. */
const char *const kSuffixes[] = {"a", "f", "p", "n", "u", "m", "", "k", "M", "G", "T"};

}  // namespace

extern "C" const char *koCvtDtostr(double x, int mode, int digits, double threshold) {
    char *out = nb.dblBuffer;
    if (-threshold <= x && x <= threshold) {
        strcpy(out, mode == 1 || mode == 2 ? "0e0" : "0");
        return out;
    }
    if (mode < 0 || mode > 3)
        koErrRaiseMsg(KO_ERR_USAGE, koErrRoutineContext("koCvtDtostr"), koMsgLib(),
                      KOMSG_CVT_BADMODE);
    if (isnan(x)) {
        strcpy(out, "nan");
        return out;
    }
    if (isinf(x)) {
        strcpy(out, x < 0 ? "-inf" : "inf");
        return out;
    }
    if (digits < 1) digits = 1;
    if (digits > KO_DTOSTR_MAX_DIGITS) digits = KO_DTOSTR_MAX_DIGITS;

    int p = 0, sign = 0;
    const char *ecvtDigits = koSys.ecvt(x, digits, &p, &sign);
    char d[KO_DTOSTR_MAX_DIGITS + 1];
    int n = 0;
    while (n < digits && ecvtDigits[n] >= '0' && ecvtDigits[n] <= '9') {
        d[n] = ecvtDigits[n];
        n++;
    }
    while (n > 0 && d[n - 1] == '0') n--;
    if (n == 0) {
        /* Only a zero has no significant digit (reached with a negative
         * threshold): written as the zero of step one. */
        strcpy(out, mode == 1 || mode == 2 ? "0e0" : "0");
        return out;
    }
    d[n] = '\0';

    char *o = out;
    if (sign) *o++ = '-';
    if (mode == 0) {
        int fixedLen = p <= 0 ? 2 - p + n : p < n ? n + 1 : p;
        int sciLen = decimalLength(p) + n + 3;
        if (fixedLen > sciLen) mode = 1;
        else o = putFixed(o, d, n, p);
    }
    if (mode == 1) {
        o = putFixed(o, d, n, 1);
        *o++ = 'e';
        o = putInt(o, p - 1);
    } else if (mode == 2 || mode == 3) {
        int e = p - 1;
        int r = ((e % 3) + 3) % 3;
        o = putFixed(o, d, n, r + 1);
        int exp3 = e - r;
        if (mode == 3 && exp3 >= -18 && exp3 <= 12) {
            const char *s = kSuffixes[(exp3 + 18) / 3];
            size_t sl = strlen(s);
            memcpy(o, s, sl);
            o += sl;
        } else {
            *o++ = 'e';
            o = putInt(o, exp3);
        }
    }
    *o = '\0';
    return out;
}
