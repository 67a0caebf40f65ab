/* The library's formatter: printf-style formatting with positional and 64-bit
 * arguments into a caller's buffer (never past its end) or into growing
 * library-owned buffers. Formats are taken apart by the directive scanner. */
#include "kolib/format.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "format_int.h"
#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/msg.h"
#include "kolib/number.h"

namespace {

/* ------------------------------------------------------------------------ */
/* Library-owned buffers                                                    */
/* ------------------------------------------------------------------------ */

/* A buffer that only grows. Each growth moves the exit-time release from
 * the old block to the new one. */
struct GrowBuffer {
    char *data;
    int size;
};

/* Nested koSprintfVa calls (a koSprintf reached from inside another one,
 * such as an allocation trace line written while the formatter grows a
 * buffer) must not touch the buffers the outer call holds. Each nesting
 * level has a fixed result area, so that a short nested text needs no
 * allocation (an allocation could be traced again), and a block for
 * longer texts. The deepest level cuts instead of allocating. */
const int NESTED_LEVELS = 3;
const int NESTED_FIXED = 512;

/* The buffers shared by every call; everything else belongs to one call. */
struct FormatBuffers {
    GrowBuffer workBuffer;   /* koSprintfVa formats into it */
    GrowBuffer resultBuffer; /* the text koSprintf returns */
    GrowBuffer convBuffer;   /* conversions too long for the stack */
    bool convBusy;           /* convBuffer is held by a conversion in progress */
    char nestedFixed[NESTED_LEVELS][NESTED_FIXED];
    GrowBuffer nestedBuffer[NESTED_LEVELS];
    int sprintfDepth; /* koSprintfVa calls in progress */
};
FormatBuffers fb;

const int WORK_MIN = 512;

void releaseBuffer(void *block);

void forgetBlock(GrowBuffer *b, void *block) {
    if (b->data == block) {
        b->data = NULL;
        b->size = 0;
    }
}

/* Exit handler of every block of this module. */
void releaseBuffer(void *block) {
    forgetBlock(&fb.workBuffer, block);
    forgetBlock(&fb.resultBuffer, block);
    forgetBlock(&fb.convBuffer, block);
    for (int i = 0; i < NESTED_LEVELS; i++) forgetBlock(&fb.nestedBuffer[i], block);
    koFree(block);
}

void growBuffer(GrowBuffer *b, int size) {
    if (b->size >= size) return;
    if (b->data) koExitHandlerRemove(releaseBuffer, b->data);
    char *p = (char *)koRealloc(b->data, size, "koStaticBuffer");
    b->data = p;
    b->size = size;
    koExitHandlerAdd(releaseBuffer, p);
}

/* A block of at least size bytes for one conversion: the conversion buffer,
 * or a temporary one (*temporary set) when a conversion started from inside
 * the growth of that buffer needs it. Give it back with convDone. The flag,
 * not the address, tells them apart: a temporary block may take the address
 * the growth has just freed. */
char *convTake(int size, bool *temporary) {
    *temporary = fb.convBusy;
    if (fb.convBusy) return (char *)koMalloc(size, "koStaticBuffer");
    fb.convBusy = true;
    growBuffer(&fb.convBuffer, size);
    return fb.convBuffer.data;
}

void convDone(char *block, bool temporary) {
    if (temporary) koFree(block);
    else fb.convBusy = false;
}

/* ------------------------------------------------------------------------ */
/* Formatting state                                                         */
/* ------------------------------------------------------------------------ */

const int MAX_POSITION = 99;

/* The most characters an output may have: its length plus one must fit in
 * the int that reports it. */
const size_t OUTPUT_MAX = (size_t)INT_MAX - 1;

/* Conversions up to this size are made on the stack. */
const int CONV_STACK = 512;

/* The largest precision handed to the platform's converter for a double;
 * see printNumeric. */
const int EXACT_PRECISION = 1100;

/* The longest precision of a 64-bit directive whose digits are built in
 * full; 64 binary digits are the most any value has. */
const int INT64_BUILT_DIGITS = 64;

union ArgValue {
    int i;
    long l;
    double d;
    void *p;
    int64_t *rec; /* a 64-bit argument record */
};

struct FmtState {
    va_list ap;      /* argument cursor */
    char *start;     /* the caller's buffer */
    char *cur;       /* where the next character goes */
    size_t limit;    /* size - 1 */
    size_t produced; /* characters of the full output so far */
    bool positional; /* the first pass met a directive with a position */
    bool secondPass;
    bool slotsReady; /* slot classes cleared */
    bool overflow;   /* the output no longer fits */
    bool badFormat;  /* the scanner reported a bad piece, or an output too long */
    bool records;    /* a slot holds a 64-bit argument record */
    bool directRead; /* the direct path has read arguments */
    int fetched;     /* slots read from the argument list */
    int highest;     /* highest position named */
    /* Slots 1 to 99: the argument class of each position (0 while unknown)
     * and the value read for it. */
    unsigned char slotClass[MAX_POSITION + 1];
    ArgValue slotValue[MAX_POSITION + 1];
};

/* Argument reading groups: classes whose arguments are read the same way.
 * Two classes of different groups at one position would read an argument as
 * something it is not; such a format is bad. */
enum { GROUP_NONE, GROUP_INT, GROUP_LONG, GROUP_DOUBLE, GROUP_POINTER, GROUP_INT64 };

int classGroup(int cls) {
    switch (cls) {
    case KO_ARG_INT:
    case KO_ARG_SHORT:
    case KO_ARG_CHAR: return GROUP_INT;
    case KO_ARG_LONG: return sizeof(long) == sizeof(int) ? GROUP_INT : GROUP_LONG;
    case KO_ARG_DOUBLE: return GROUP_DOUBLE;
    case KO_ARG_STRING:
    case KO_ARG_POINTER:
    case KO_ARG_COUNT:
    case KO_ARG_SHORTCOUNT:
    case KO_ARG_LONGCOUNT: return GROUP_POINTER;
    case KO_ARG_INT64: return GROUP_INT64;
    default: return GROUP_NONE;
    }
}

int64_t *newRecord(long long v) {
    int64_t *r = (int64_t *)koMemFlAlloc((int)sizeof(int64_t), "koprint-64t");
    *r = (int64_t)v;
    return r;
}

void freeRecord(int64_t *r) {
    koMemFlFree(r, (int)sizeof(int64_t));
}

/* Reads the next argument of the class's group from the argument list. */
void readArg(FmtState *st, int cls, ArgValue *v) {
    switch (classGroup(cls)) {
    case GROUP_INT: v->i = va_arg(st->ap, int); break;
    case GROUP_LONG: v->l = va_arg(st->ap, long); break;
    case GROUP_DOUBLE: v->d = va_arg(st->ap, double); break;
    case GROUP_POINTER: v->p = va_arg(st->ap, void *); break;
    case GROUP_INT64: v->rec = newRecord(va_arg(st->ap, long long)); break;
    default: break;
    }
}

void releaseRecords(FmtState *st) {
    if (!st->records) return;
    for (int i = 1; i <= st->fetched; i++) {
        if (st->slotClass[i] == KO_ARG_INT64) {
            freeRecord(st->slotValue[i].rec);
            st->slotClass[i] = 0;
        }
    }
    st->records = false;
}

/* ------------------------------------------------------------------------ */
/* Output                                                                   */
/* ------------------------------------------------------------------------ */

void countOutput(FmtState *st, size_t n) {
    if (n > OUTPUT_MAX - st->produced) {
        st->produced = OUTPUT_MAX + 1;
        st->badFormat = true;
    } else {
        st->produced += n;
    }
    if (st->produced > st->limit) st->overflow = true;
}

/* append for a text that does not fit whole: the part that fits, then the
 * buffer is terminated at its end. */
void appendCut(FmtState *st, const char *text, size_t n) {
    if (!st->overflow) {
        size_t room = st->limit - (size_t)(st->cur - st->start);
        size_t k = n < room ? n : room;
        memcpy(st->cur, text, k);
        st->cur += k;
        *st->cur = '\0';
    }
    countOutput(st, n);
}

/* Appends n characters of text, as many as still fit; counts all of them.
 * The text is terminated once the formatting ends. */
inline void append(FmtState *st, const char *text, size_t n) {
    if (!st->overflow && n <= st->limit - (size_t)(st->cur - st->start)) {
        memcpy(st->cur, text, n);
        st->cur += n;
        st->produced += n;
        return;
    }
    appendCut(st, text, n);
}

/* Appends n copies of c. */
void appendFill(FmtState *st, char c, size_t n) {
    if (!st->overflow) {
        size_t room = st->limit - (size_t)(st->cur - st->start);
        size_t k = n < room ? n : room;
        memset(st->cur, c, k);
        st->cur += k;
        *st->cur = '\0';
    }
    countOutput(st, n);
}

/* ------------------------------------------------------------------------ */
/* Directives                                                               */
/* ------------------------------------------------------------------------ */

struct Flags {
    bool minus, plus, space, hash, zero;
};

void readFlags(const char *f, Flags *fl) {
    fl->minus = fl->plus = fl->space = fl->hash = fl->zero = false;
    if (!f) return;
    for (; *f; f++) {
        switch (*f) {
        case '-': fl->minus = true; break;
        case '+': fl->plus = true; break;
        case ' ': fl->space = true; break;
        case '#': fl->hash = true; break;
        case '0': fl->zero = true; break;
        }
    }
}

/* The int argument of a width or precision: from slot n in the second pass,
 * else the next one of the argument list. */
int starArg(FmtState *st, int n) {
    if (st->secondPass) return st->slotValue[n].i;
    return va_arg(st->ap, int);
}

/* The directive's value: from its slot in the second pass, else read now. */
void valueArg(FmtState *st, int cls, int index, ArgValue *v) {
    if (st->secondPass) *v = st->slotValue[index];
    else readArg(st, cls, v);
}

/* A converted number whose long runs of zeros are counted rather than
 * written: the text with `zeros` '0' characters standing at offset `at`.
 * A precision of a billion digits thus costs no more memory than one of
 * ten. */
struct NumText {
    const char *text;
    size_t n;     /* characters of text */
    size_t at;    /* where the zeros stand, 0..n */
    size_t zeros; /* how many */
};

/* Character i of the number, zeros included. */
char numChar(const NumText &t, size_t i) {
    if (i < t.at) return t.text[i];
    if (i < t.at + t.zeros) return '0';
    return t.text[i - t.zeros];
}

/* Appends characters from to to of the number, zeros included. */
void appendRange(FmtState *st, const NumText &t, size_t from, size_t to) {
    if (from < t.at) {
        size_t e = to < t.at ? to : t.at;
        append(st, t.text + from, e - from);
        from = e;
    }
    if (from >= to) return;
    if (from < t.at + t.zeros) {
        size_t e = to < t.at + t.zeros ? to : t.at + t.zeros;
        appendFill(st, '0', e - from);
        from = e;
    }
    if (from < to) append(st, t.text + (from - t.zeros), to - from);
}

/* Appends the number padded to width the way printf pads a numeric
 * conversion: blanks behind it with "-", zeros after its sign and 0x prefix
 * when zeroFill, blanks in front otherwise. The width is applied here rather
 * than by the platform's converter so that a large width costs no memory. */
void appendPadded(FmtState *st, const NumText &t, int width, bool left, bool zeroFill,
                  bool hexPrefix) {
    size_t n = t.n + t.zeros;
    size_t pad = width > 0 && (size_t)width > n ? (size_t)width - n : 0;
    if (pad == 0) {
        appendRange(st, t, 0, n);
    } else if (left) {
        appendRange(st, t, 0, n);
        appendFill(st, ' ', pad);
    } else if (zeroFill) {
        size_t prefix = 0;
        char c0 = n > 0 ? numChar(t, 0) : '\0';
        if (c0 == '-' || c0 == '+' || c0 == ' ') prefix = 1;
        if (hexPrefix && n >= prefix + 2 && numChar(t, prefix) == '0' &&
            (numChar(t, prefix + 1) == 'x' || numChar(t, prefix + 1) == 'X'))
            prefix += 2;
        appendRange(st, t, 0, prefix);
        appendFill(st, '0', pad);
        appendRange(st, t, prefix, n);
    } else {
        appendFill(st, ' ', pad);
        appendRange(st, t, 0, n);
    }
}

/* Decimal digits of a non-negative v at p; returns the end. */
char *putDecimal(char *p, int v) {
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = tmp[--n];
    return p;
}

/* "00" to "99". */
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* The conversion printf makes of an integer directive without its width
 * (d i o u x X of the int, short, long and pointer classes), written here
 * because a call of the platform's converter per directive costs more than
 * the rest of the formatting. The sign, prefix and digits go to out (at
 * least 40 bytes); the zeros a precision asks for are counted in the
 * result. */
NumText convertInteger(char *out, int cls, char conv, const Flags &fl, int precision,
                       const ArgValue &v) {
    bool isSigned = conv == 'd' || conv == 'i';
    unsigned long long mag;
    bool negative = false;
    if (cls == KO_ARG_POINTER) {
        mag = (uintptr_t)v.p; /* the whole pointer, also where long is narrower */
    } else {
        long long value;
        if (cls == KO_ARG_SHORT)
            value = isSigned ? (long long)(short)v.i : (long long)(unsigned short)v.i;
        else if (cls == KO_ARG_LONG && sizeof(long) != sizeof(int))
            value = isSigned ? (long long)v.l : (long long)(unsigned long)v.l;
        else value = isSigned ? (long long)v.i : (long long)(unsigned int)v.i;
        if (isSigned && value < 0) {
            negative = true;
            mag = 0ULL - (unsigned long long)value;
        } else {
            mag = (unsigned long long)value;
        }
    }
    unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char *digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    /* Constant divisors: a division by a variable base is slow. Decimal
     * digits come two at a time, in 32-bit arithmetic where the value
     * allows. */
    char digits[32];
    int nd = 0;
    if (base == 10) {
        unsigned long long m = mag;
        while (m > 0xFFFFFFFFULL) {
            digits[nd++] = (char)('0' + m % 10);
            m /= 10;
        }
        uint32_t m32 = (uint32_t)m;
        while (m32 >= 100) {
            const char *pair = kDigitPairs + 2 * (m32 % 100);
            m32 /= 100;
            digits[nd++] = pair[1];
            digits[nd++] = pair[0];
        }
        if (m32 >= 10) {
            digits[nd++] = kDigitPairs[2 * m32 + 1];
            digits[nd++] = kDigitPairs[2 * m32];
        } else if (m32 > 0) {
            digits[nd++] = (char)('0' + m32);
        }
    } else if (base == 16)
        for (unsigned long long m = mag; m; m >>= 4) digits[nd++] = digitSet[m & 15];
    else
        for (unsigned long long m = mag; m; m >>= 3) digits[nd++] = (char)('0' + (m & 7));
    size_t minDigits = precision < 0 ? 1 : (size_t)precision;
    size_t zeros = (size_t)nd < minDigits ? minDigits - (size_t)nd : 0;
    /* "#" with o makes the first digit a zero. */
    if (fl.hash && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

    char *p = out;
    if (negative) *p++ = '-';
    else if (isSigned && fl.plus) *p++ = '+';
    else if (isSigned && fl.space) *p++ = ' ';
    if ((fl.hash || cls == KO_ARG_POINTER) && base == 16 && mag != 0) {
        *p++ = '0';
        *p++ = conv == 'X' ? 'X' : 'x';
    }
    NumText t = {out, 0, (size_t)(p - out), zeros};
    while (nd) *p++ = digits[--nd];
    t.n = (size_t)(p - out);
    return t;
}

/* Prints a numeric directive other than a 64-bit one: converts it without
 * its width, then pads to the width. */
void printNumeric(FmtState *st, const char *conversion, int cls, const Flags &fl, int width,
                  int precision, const ArgValue &v) {
    const char *conv = cls == KO_ARG_POINTER ? "lx" : conversion;
    char letter = conv[conv[1] ? 1 : 0];
    bool hexPrefix = letter == 'x' || letter == 'X';
    char local[CONV_STACK];

    if (cls != KO_ARG_DOUBLE) {
        NumText t = convertInteger(local, cls, letter, fl, precision, v);
        appendPadded(st, t, width, fl.minus, fl.zero && precision < 0, hexPrefix);
        return;
    }

    /* Precisions whose text could never be held are refused before the
     * platform's converter tries to build it: every such text is at least
     * the precision and two more characters. %g without '#' drops trailing
     * zeros and no double has more than 800 significant decimal digits, so a
     * larger precision there is cut without changing the text. */
    bool finite = isfinite(v.d);
    if ((letter == 'g' || letter == 'G') && !fl.hash) {
        if (precision > 800) precision = 800;
    } else if (finite && precision > 0 && (size_t)precision + 2 > OUTPUT_MAX) {
        st->badFormat = true;
        return;
    }
    /* A double is a binary fraction: its exact decimal expansion has at most
     * 1074 digits after the point and 767 significant ones, and the C
     * library prints it exactly. Past EXACT_PRECISION every further digit of
     * %f, %e and %#g is therefore a zero, placed before the exponent, if
     * any; those are counted instead of converted, so the platform's
     * converter never builds (nor asks memory for) more than that. The style
     * %#g picks depends on whether the exponent is below the precision,
     * which no double's exponent reaches at either precision. */
    size_t moreZeros = 0;
    if (precision > EXACT_PRECISION) {
        if (finite) moreZeros = (size_t)precision - EXACT_PRECISION;
        precision = EXACT_PRECISION;
    }

    /* A plain printf directive for the platform's converter. */
    char dir[40];
    char *q = dir;
    *q++ = '%';
    if (fl.plus) *q++ = '+';
    if (fl.space) *q++ = ' ';
    if (fl.hash) *q++ = '#';
    if (precision >= 0) {
        *q++ = '.';
        q = putDecimal(q, precision);
    }
    while (*conv) *q++ = *conv++;
    *q = '\0';

    int n = snprintf(local, sizeof local, dir, v.d);
    if (n < 0 || (size_t)n > OUTPUT_MAX) {
        st->badFormat = true;
        return;
    }
    /* Zeros fill the width for finite doubles, as printf does. */
    bool zeroFill = fl.zero && finite;
    char *text = local;
    bool temporary = false;
    if (n >= CONV_STACK) {
        /* Too long for the stack (a large precision, %f of a large number):
         * the conversion buffer, sized by the platform's own count. */
        text = convTake(n + 1, &temporary);
        snprintf(text, (size_t)n + 1, dir, v.d);
    }
    NumText t = {text, (size_t)n, (size_t)n, moreZeros};
    if (moreZeros > 0) {
        const char *e =
            (const char *)memchr(text, letter == 'E' || letter == 'G' ? 'E' : 'e', (size_t)n);
        if (e != NULL) t.at = (size_t)(e - text);
    }
    appendPadded(st, t, width, fl.minus, zeroFill, hexPrefix);
    if (text != local) convDone(text, temporary);
}

void printValue(FmtState *st, int cls, const char *conversion, const Flags &fl, int width,
                int precision, const ArgValue &v);

/* Prints one directive (no position, or the second pass). */
void printDirective(FmtState *st, const koFmtPiece *piece) {
    int cls = piece->cls;
    int width, precision;
    if (piece->kind & KO_PIECE_STAR_WIDTH) {
        width = starArg(st, piece->width);
        if (width < 0) width = 0;
    } else {
        width = piece->width;
    }
    if (piece->kind & KO_PIECE_STAR_PRECISION) {
        precision = starArg(st, piece->precision);
        if (precision < 0) precision = 0;
    } else {
        precision = koFmtDirectivePrecision(piece);
    }

    ArgValue v;
    valueArg(st, cls, piece->index, &v);
    Flags fl;
    readFlags(piece->flags, &fl);
    printValue(st, cls, piece->conversion, fl, width, precision, v);
}

/* Prints a directive of class cls and conversion letters conversion with
 * its width, precision (-1: none) and value. */
void printValue(FmtState *st, int cls, const char *conversion, const Flags &fl, int width,
                int precision, const ArgValue &v) {
    switch (cls) {
    case KO_ARG_COUNT:
        if (v.p) *(int *)v.p = (int)st->produced;
        return;
    case KO_ARG_SHORTCOUNT:
        if (v.p) *(short *)v.p = (short)st->produced;
        return;
    case KO_ARG_LONGCOUNT:
        if (v.p) *(long *)v.p = (long)st->produced;
        return;
    case KO_ARG_CHAR:
    case KO_ARG_STRING: {
        char ch = 0;
        const char *text;
        size_t d;
        if (cls == KO_ARG_CHAR) {
            ch = (char)v.i;
            text = &ch;
            d = ch && precision != 0 ? 1 : 0; /* a precision of 0 cuts it too */
        } else {
            text = (const char *)v.p;
            if (!text) text = ""; /* a null string prints nothing */
            d = precision >= 0 ? strnlen(text, (size_t)precision) : strlen(text);
        }
        size_t pad = width > 0 && (size_t)width > d ? (size_t)width - d : 0;
        if (pad && !fl.minus) appendFill(st, ' ', pad);
        append(st, text, d);
        if (pad && fl.minus) appendFill(st, ' ', pad);
        return;
    }
    case KO_ARG_INT64: {
        char letter = conversion[1];
        int base = 10, flags = 0;
        if (letter == 'o') base = 8, flags |= KO_FMT_UNSIGNED;
        else if (letter == 'x') base = 16, flags |= KO_FMT_UNSIGNED;
        else if (letter == 'X') base = 16, flags |= KO_FMT_UNSIGNED | KO_FMT_UPPER;
        else if (letter == 'u') flags |= KO_FMT_UNSIGNED;
        if (fl.plus) flags |= KO_FMT_PLUS;
        else if (fl.space) flags |= KO_FMT_SPACE;
        if (fl.hash) flags |= KO_FMT_ALT;
        /* The width is applied here, as koInt64Format's KO_FMT_LEFT and
         * KO_FMT_ZERO would apply it (blanks behind with "-", else zeros
         * after the sign and prefix with "0", else blanks in front; the
         * precision does not cancel "0"), so that a large width is counted
         * instead of allocated. */
        /* koInt64Format builds at most INT_MAX - 16 digits; a precision past
         * that gives a text no int can count: a bad format, refused before
         * the digits are built. */
        if (precision > INT_MAX - 17) {
            if (!st->secondPass) freeRecord(v.rec);
            st->badFormat = true;
            return;
        }
        /* A long precision's zeros are counted, not built: they stand
         * after the sign and prefix of the text with one digit at least. */
        NumText t;
        if (precision > INT64_BUILT_DIGITS) {
            t.text = koInt64Format(*v.rec, base, 0, 1, flags);
            t.n = strlen(t.text);
            t.at = 0;
            if (t.text[0] == '-' || t.text[0] == '+' || t.text[0] == ' ') t.at++;
            if (fl.hash) t.at += base == 16 ? 2 : base == 8 ? 1 : 0;
            t.zeros = (size_t)precision - (t.n - t.at);
        } else {
            t.text = koInt64Format(*v.rec, base, 0, precision < 0 ? 1 : precision, flags);
            t.n = t.at = strlen(t.text);
            t.zeros = 0;
        }
        appendPadded(st, t, width, fl.minus, fl.zero, letter == 'x' || letter == 'X');
        if (!st->secondPass) freeRecord(v.rec);
        return;
    }
    default: printNumeric(st, conversion, cls, fl, width, precision, v); return;
    }
}

/* Records the classes a positional directive names and reads the arguments
 * whose slots are known, in slot order. Returns false for a position named
 * with two classes that read their arguments differently. */
bool recordPositional(FmtState *st, const koFmtPiece *piece) {
    if (!st->slotsReady) {
        memset(st->slotClass, 0, sizeof st->slotClass);
        st->slotsReady = true;
    }
    int named[3][2];
    int count = 0;
    named[count][0] = piece->index;
    named[count++][1] = piece->cls;
    if (piece->kind & KO_PIECE_STAR_WIDTH) {
        named[count][0] = piece->width;
        named[count++][1] = KO_ARG_INT;
    }
    if (piece->kind & KO_PIECE_STAR_PRECISION) {
        named[count][0] = piece->precision;
        named[count++][1] = KO_ARG_INT;
    }
    for (int i = 0; i < count; i++) {
        int n = named[i][0];
        int had = st->slotClass[n];
        if (had && classGroup(had) != classGroup(named[i][1])) return false;
        /* A slot already read keeps the class it was read with. */
        if (!had || st->fetched < n) st->slotClass[n] = (unsigned char)named[i][1];
        if (n > st->highest) st->highest = n;
    }
    while (st->fetched < st->highest && st->slotClass[st->fetched + 1]) {
        int n = st->fetched + 1;
        readArg(st, st->slotClass[n], &st->slotValue[n]);
        if (st->slotClass[n] == KO_ARG_INT64) st->records = true;
        st->fetched = n;
    }
    return true;
}

/* The scanner's piece handler. Returns 0 to stop the scan: after a bad
 * piece, the caller throws once the scan has released what it holds. */
int onPiece(const koFmtPiece *piece, void *user) {
    FmtState *st = (FmtState *)user;
    switch (piece->kind & 3) {
    case KO_PIECE_BAD: st->badFormat = true; return 0;
    case KO_PIECE_TEXT:
        if (st->positional && !st->secondPass) return 1;
        append(st, piece->text, piece->textLength);
        break;
    default:
        if (piece->index > 0 && !st->secondPass) {
            st->positional = true;
            if (!recordPositional(st, piece)) st->badFormat = true;
        } else {
            printDirective(st, piece);
        }
        break;
    }
    return st->badFormat ? 0 : 1;
}

enum { FORMAT_FITS = 0, FORMAT_CUT = -1, FORMAT_BAD = -2, FORMAT_SCAN = 1 };

/* The direct path of the common format: no positions, no 64-bit and no
 * count directives. It is formatted in one pass straight from the argument
 * list, each directive recognised where it stands, without building the
 * scanner's pieces. Any other format gets FORMAT_SCAN before anything but
 * the buffer has been touched, and the scanner formats it from the start:
 * also a faulty one, which the scanner reports. FORMAT_BAD for an output
 * too long; FORMAT_FITS otherwise. */
int formatDirect(FmtState *st, const char *format) {
    using namespace kofmt;
    const char *s = format;
    for (;;) {
        const char *run = s;
        /* The C library's scans for one character are vectorised. */
        const char *pct = strchr(s, '%');
        s = pct != NULL ? pct : s + strlen(s);
        if (*s == '%' && s[1] == '%') {
            append(st, run, (size_t)(s + 1 - run)); /* the run and one "%" */
            s += 2;
            continue;
        }
        if (s != run) append(st, run, (size_t)(s - run));
        if (*s == '\0') break;

        Directive d;
        if (!matchDirective(s, &d) || d.index > 0 || d.width.kind == FIELD_STAR_N ||
            d.precision.kind == FIELD_STAR_N)
            return FORMAT_SCAN;
        Flags fl = {false, false, false, false, false};
        for (size_t i = 0; i < d.flagsLen; i++) {
            switch (d.flags[i]) {
            case '-': fl.minus = true; break;
            case '+': fl.plus = true; break;
            case ' ': fl.space = true; break;
            case '#': fl.hash = true; break;
            default: fl.zero = true; break;
            }
        }
        if (fl.hash && !convHasAny(d.conv, d.convLen, C_HASH_OK)) return FORMAT_SCAN;
        if (d.precision.kind == FIELD_DIGITS && !convHasAny(d.conv, d.convLen, C_PREC_OK))
            return FORMAT_SCAN;
        char conv[3] = {d.conv[0], d.convLen > 1 ? d.conv[1] : '\0', '\0'};
        int cls = conversionClass(conv);
        if (cls == KO_ARG_INT64 || cls >= KO_ARG_COUNT) return FORMAT_SCAN;

        /* Width, precision and value in the order printf reads them. */
        st->directRead = true;
        int width = -1, precision = -1;
        if (d.width.kind == FIELD_STAR) {
            width = va_arg(st->ap, int);
            if (width < 0) width = 0;
        } else if (d.width.kind == FIELD_DIGITS) {
            width = d.width.value;
        }
        if (d.precision.kind == FIELD_STAR) {
            precision = va_arg(st->ap, int);
            if (precision < 0) precision = 0;
        } else if (d.precision.kind == FIELD_DIGITS) {
            precision = d.precision.value;
            if (precision == 0 && (conv[0] == 'g' || conv[0] == 'G')) precision = 1;
        }
        ArgValue v;
        readArg(st, cls, &v);
        printValue(st, cls, conv, fl, width, precision, v);
        if (st->badFormat) return FORMAT_BAD;
        s = d.end;
    }
    /* The scanner refuses a format longer than this before printing. */
    if ((size_t)(s - format) > ((size_t)INT_MAX - 5) / 2) {
        st->cur = st->start;
        return FORMAT_BAD;
    }
    return FORMAT_FITS;
}

/* A fresh state for formatting into buffer from the start of args. */
void startState(FmtState *st, char *buffer, int size, va_list args) {
    va_copy(st->ap, args);
    st->start = st->cur = buffer;
    st->limit = (size_t)size - 1;
    st->produced = 0;
    st->positional = st->secondPass = st->slotsReady = st->overflow = st->badFormat = false;
    st->records = false;
    st->directRead = false;
    st->fetched = st->highest = 0;
}

/* koVsnprintf without its throw: FORMAT_BAD for a bad format. */
int formatInto(char *buffer, int size, int *needed, const char *format, va_list args) {
    FmtState st;
    startState(&st, buffer, size, args);
    int direct = formatDirect(&st, format);
    if (direct == FORMAT_BAD) {
        va_end(st.ap);
        *st.cur = '\0';
        return FORMAT_BAD;
    }
    if (direct == FORMAT_SCAN) {
        /* Most often left at the first directive, with nothing read. */
        if (st.directRead || st.produced > 0) {
            va_end(st.ap);
            startState(&st, buffer, size, args);
        }
        *buffer = '\0';
        koFormatScan(format, onPiece, &st);
    }
    if (st.positional && !st.badFormat) {
        st.cur = st.start;
        *st.cur = '\0';
        st.produced = 0;
        st.overflow = false;
        st.positional = false;
        st.secondPass = true;
        koFormatScan(format, onPiece, &st);
    }
    va_end(st.ap);
    releaseRecords(&st);
    /* The text so far, or the part that fitted, is terminated. */
    *st.cur = '\0';
    if (st.badFormat) return FORMAT_BAD;

    if (needed) *needed = (int)st.produced + 1;
    return st.produced <= st.limit ? FORMAT_FITS : FORMAT_CUT;
}

KO_NORETURN void raiseBadFormat(const char *format) {
    koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koSprintf"), koMsgLib(), KOMSG_FMT_BAD,
                  format);
}

/* koSprintfVa reached from inside another koSprintfVa: the text goes to the
 * buffers of its nesting level. */
const char *nestedSprintf(const char *format, va_list args) {
    int level = fb.sprintfDepth - 1;
    if (level >= NESTED_LEVELS) level = NESTED_LEVELS - 1;
    bool deepest = fb.sprintfDepth >= NESTED_LEVELS;
    fb.sprintfDepth++;

    /* Formatted on the stack first: an argument may be this level's
     * previous text. */
    char local[NESTED_FIXED];
    int needed = 0;
    va_list ap;
    va_copy(ap, args);
    int r = formatInto(local, NESTED_FIXED, &needed, format, ap);
    va_end(ap);
    if (r == FORMAT_BAD) {
        /* The throw abandons the calls this one is nested in. */
        fb.sprintfDepth = 0;
        raiseBadFormat(format);
    }
    const char *result = fb.nestedFixed[level];
    if (r == FORMAT_FITS || deepest) {
        memcpy(fb.nestedFixed[level], local, (size_t)(r == FORMAT_FITS ? needed : NESTED_FIXED));
    } else {
        char *tmp = (char *)koMalloc(needed, "koStaticBuffer");
        va_copy(ap, args);
        formatInto(tmp, needed, &needed, format, ap);
        va_end(ap);
        growBuffer(&fb.nestedBuffer[level], needed);
        memcpy(fb.nestedBuffer[level].data, tmp, (size_t)needed);
        koFree(tmp);
        result = fb.nestedBuffer[level].data;
    }
    fb.sprintfDepth--;
    return result;
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Entry points                                                             */
/* ------------------------------------------------------------------------ */

extern "C" int koVsnprintf(char *buffer, int size, int *needed, const char *format, va_list args) {
    if (!buffer || size < 1 || !format) return -1;
    int r = formatInto(buffer, size, needed, format, args);
    if (r == FORMAT_BAD) raiseBadFormat(format);
    return r;
}

extern "C" int koSnprintf(char *buffer, int size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = koVsnprintf(buffer, size, NULL, format, ap);
    va_end(ap);
    return r;
}

extern "C" const char *koSprintfVa(const char *format, va_list args) {
    if (!format) return NULL;
    if (fb.sprintfDepth > 0) return nestedSprintf(format, args);
    fb.sprintfDepth = 1;
    growBuffer(&fb.workBuffer, WORK_MIN);
    int needed = 0;
    for (;;) {
        va_list ap;
        va_copy(ap, args);
        int r = formatInto(fb.workBuffer.data, fb.workBuffer.size, &needed, format, ap);
        va_end(ap);
        if (r == FORMAT_FITS) break;
        if (r == FORMAT_BAD) {
            fb.sprintfDepth = 0;
            raiseBadFormat(format);
        }
        size_t want = 2 * (size_t)needed;
        growBuffer(&fb.workBuffer, want > (size_t)INT_MAX ? INT_MAX : (int)want);
    }
    growBuffer(&fb.resultBuffer, fb.workBuffer.size);
    memcpy(fb.resultBuffer.data, fb.workBuffer.data, (size_t)needed);
    fb.sprintfDepth = 0;
    return fb.resultBuffer.data;
}

extern "C" const char *koSprintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *r = koSprintfVa(format, ap);
    va_end(ap);
    return r;
}
