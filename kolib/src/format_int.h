/* Internal view of a format piece, shared by the directive scanner and the
 * formatter: the formatter reads the fields directly, without a call each. */
#ifndef KOLIB_FORMAT_INT_H
#define KOLIB_FORMAT_INT_H

#include <limits.h>
#include <stddef.h>

#include "kolib/format.h"

/* One piece of a format, refilled for every piece of a scan. */
struct koFmtPiece {
    const char *format;     /* the whole format */
    const char *position;   /* where the scan stands; for a bad piece, the fault */
    const char *text;       /* literal text or the directive's whole text */
    size_t textLength;      /* length of text */
    const char *flags;      /* a directive's flags, or null */
    const char *conversion; /* a directive's conversion letters */
    int kind;               /* KO_PIECE_ kind plus the two argument bits */
    int cls;                /* a directive's KO_ARG_ class, 0 otherwise */
    int index;              /* a directive's position, or -1 */
    int width;              /* written width, n of *n$, or -1 */
    int precision;          /* written precision, n of *n$, or -1 */
};

/* A directive's precision as koFmtPiecePrecision reports it: a written 0
 * with a conversion starting with g or G counts as 1. */
static inline int koFmtDirectivePrecision(const koFmtPiece *piece) {
    if (piece->precision == 0 && (piece->conversion[0] == 'g' || piece->conversion[0] == 'G'))
        return 1;
    return piece->precision;
}

/* Directive recognition, shared by the scanner and the formatter's direct
 * path. */
namespace kofmt {

/* A directive is recognised by hand rather than with the regular-expression
 * matcher: the scan runs for every formatted text, and the pattern
 *
 *   ^%(([1-9][0-9]?)\$)?([-+ #0]*)?([0-9]*|\*|\*[1-9][0-9]?\$)?
 *    (\.([0-9]*|\*|\*[1-9][0-9]?\$))?([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])
 *
 * is deterministic once read left to right: no alternative that a
 * backtracking matcher would fall back to can match where the first choice
 * below fails, so a single forward pass accepts exactly what it accepts and
 * splits it into the same groups. */

enum FieldKind { FIELD_NONE, FIELD_DIGITS, FIELD_STAR, FIELD_STAR_N };

struct Field {
    FieldKind kind;
    int value; /* the digits, or n of *n$ */
};

struct Directive {
    int index;         /* position, or -1 */
    const char *flags; /* first flag character */
    size_t flagsLen;
    Field width;
    Field precision;  /* FIELD_DIGITS with value 0 for "." alone */
    const char *conv; /* first conversion letter */
    size_t convLen;
    const char *end; /* first character after the directive */
};

/* Character classes of the directive syntax, one bit each. */
enum {
    C_DIGIT = 1,      /* 0-9 */
    C_FLAG = 2,       /* - + blank # 0 */
    C_INTCONV = 4,    /* d i o u x X */
    C_FLOATCONV = 8,  /* e E f g G */
    C_OTHERCONV = 16, /* c s p */
    C_HASH_OK = 32,   /* o x X e E f g G: take the # flag */
    C_PREC_OK = 64    /* d i o u x X e E f g G s: take a precision */
};

struct CharClasses {
    unsigned char bits[256];
};

constexpr void mark(CharClasses &c, const char *set, int cls) {
    for (; *set; set++) c.bits[(unsigned char)*set] |= (unsigned char)cls;
}

constexpr CharClasses makeClasses() {
    CharClasses c{};
    mark(c, "0123456789", C_DIGIT);
    mark(c, "-+ #0", C_FLAG);
    mark(c, "diouxX", C_INTCONV | C_PREC_OK);
    mark(c, "eEfgG", C_FLOATCONV | C_PREC_OK | C_HASH_OK);
    mark(c, "csp", C_OTHERCONV);
    mark(c, "oxX", C_HASH_OK);
    mark(c, "s", C_PREC_OK);
    return c;
}

/* Computed by the compiler: nothing runs at load time. */
inline constexpr CharClasses kClasses = makeClasses();

inline bool is(char c, int cls) {
    return (kClasses.bits[(unsigned char)c] & cls) != 0;
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isFlag(char c) {
    return is(c, C_FLAG);
}

/* Digits at *p as an int, saturating at INT_MAX; advances *p past them. */
inline int readDigits(const char **p) {
    const char *s = *p;
    long long v = 0;
    while (isDigit(*s)) {
        if (v < INT_MAX) v = v * 10 + (*s - '0');
        s++;
    }
    *p = s;
    return v > INT_MAX ? INT_MAX : (int)v;
}

/* "n$" with n from 1 to 99 without a leading zero at s: its length (2 or 3)
 * and n, or 0 when s does not start that way. */
inline size_t readPosition(const char *s, int *n) {
    if (s[0] < '1' || s[0] > '9') return 0;
    if (s[1] == '$') {
        *n = s[0] - '0';
        return 2;
    }
    if (isDigit(s[1]) && s[2] == '$') {
        *n = (s[0] - '0') * 10 + (s[1] - '0');
        return 3;
    }
    return 0;
}

/* A width or precision field: digits (possibly none), "*" or "*n$". */
inline void readField(const char **p, Field *f) {
    const char *s = *p;
    if (*s == '*') {
        size_t len = readPosition(s + 1, &f->value);
        if (len) {
            f->kind = FIELD_STAR_N;
            *p = s + 1 + len;
        } else {
            f->kind = FIELD_STAR;
            f->value = -1;
            *p = s + 1;
        }
    } else if (isDigit(*s)) {
        f->kind = FIELD_DIGITS;
        f->value = readDigits(p);
    } else {
        f->kind = FIELD_NONE;
        f->value = -1;
    }
}

/* Length of the conversion at s, or 0 when none is there. */
inline size_t readConversion(const char *s) {
    char c = s[0];
    if (c == 'h' || c == 'l' || c == 'L') {
        if (is(s[1], C_INTCONV)) return 2;
        if (c != 'L' && s[1] == 'n') return 2;
        if (c == 'l' && is(s[1], C_FLOATCONV)) return 2;
        return 0;
    }
    return is(c, C_INTCONV | C_FLOATCONV | C_OTHERCONV) ? 1 : 0;
}

/* Recognises the directive starting with the "%" at s. */
inline bool matchDirective(const char *s, Directive *d) {
    const char *p = s + 1;
    int n;
    size_t len = readPosition(p, &n);
    d->index = len ? n : -1;
    p += len;

    d->flags = p;
    while (isFlag(*p)) p++;
    d->flagsLen = (size_t)(p - d->flags);

    readField(&p, &d->width);

    d->precision.kind = FIELD_NONE;
    d->precision.value = -1;
    if (*p == '.') {
        p++;
        readField(&p, &d->precision);
        if (d->precision.kind == FIELD_NONE) {
            d->precision.kind = FIELD_DIGITS; /* "." alone: precision 0 */
            d->precision.value = 0;
        }
    }

    d->conv = p;
    d->convLen = readConversion(p);
    if (d->convLen == 0) return false;
    d->end = p + d->convLen;
    return true;
}

/* Class code of conversion letters; a leading l before e E f g G is skipped. */
inline int conversionClass(const char *conv) {
    switch (conv[0]) {
    case 'h': return conv[1] == 'n' ? KO_ARG_SHORTCOUNT : KO_ARG_SHORT;
    case 'l':
        if (conv[1] == 'n') return KO_ARG_LONGCOUNT;
        return is(conv[1], C_FLOATCONV) ? KO_ARG_DOUBLE : KO_ARG_LONG;
    case 'L': return KO_ARG_INT64;
    case 'c': return KO_ARG_CHAR;
    case 's': return KO_ARG_STRING;
    case 'p': return KO_ARG_POINTER;
    case 'n': return KO_ARG_COUNT;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': return KO_ARG_DOUBLE;
    default: return KO_ARG_INT;
    }
}

inline bool convHasAny(const char *conv, size_t len, int cls) {
    for (size_t i = 0; i < len; i++)
        if (is(conv[i], cls)) return true;
    return false;
}

}  // namespace kofmt

#endif
