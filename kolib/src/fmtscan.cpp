/* The directive scanner: takes a printf-style format apart into literal text
 * and directives, validates each directive and the format as a whole, and
 * hands every piece to a handler. The formatter is its main client. */
#include "kolib/format.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "format_int.h"
#include "kolib/exit.h"
#include "kolib/memory.h"

/* ------------------------------------------------------------------------ */
/* Directive recognition                                                    */
/* ------------------------------------------------------------------------ */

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

namespace {

enum FieldKind { FIELD_NONE, FIELD_DIGITS, FIELD_STAR, FIELD_STAR_N };

struct Field {
    FieldKind kind;
    int value; /* the digits, or n of *n$ */
};

struct Directive {
    int index;             /* position, or -1 */
    const char *flags;     /* first flag character */
    size_t flagsLen;
    Field width;
    Field precision;       /* FIELD_DIGITS with value 0 for "." alone */
    const char *conv;      /* first conversion letter */
    size_t convLen;
    const char *end;       /* first character after the directive */
};

/* Character classes of the directive syntax, one bit each. */
enum {
    C_DIGIT = 1,     /* 0-9 */
    C_FLAG = 2,      /* - + blank # 0 */
    C_INTCONV = 4,   /* d i o u x X */
    C_FLOATCONV = 8, /* e E f g G */
    C_OTHERCONV = 16, /* c s p */
    C_HASH_OK = 32,  /* o x X e E f g G: take the # flag */
    C_PREC_OK = 64   /* d i o u x X e E f g G s: take a precision */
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
constexpr CharClasses kClasses = makeClasses();

inline bool is(char c, int cls) { return (kClasses.bits[(unsigned char)c] & cls) != 0; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isFlag(char c) { return is(c, C_FLAG); }

/* Digits at *p as an int, saturating at INT_MAX; advances *p past them. */
int readDigits(const char **p) {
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
size_t readPosition(const char *s, int *n) {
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
void readField(const char **p, Field *f) {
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
size_t readConversion(const char *s) {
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
bool matchDirective(const char *s, Directive *d) {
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
int conversionClass(const char *conv) {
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
    case 'e': case 'E': case 'f': case 'g': case 'G': return KO_ARG_DOUBLE;
    default: return KO_ARG_INT;
    }
}

bool convHasAny(const char *conv, size_t len, int cls) {
    for (size_t i = 0; i < len; i++)
        if (is(conv[i], cls)) return true;
    return false;
}

/* ------------------------------------------------------------------------ */
/* Scratch area                                                             */
/* ------------------------------------------------------------------------ */

/* The texts handed out live in a scratch area of twice the format's length
 * plus 5 bytes. Short formats use the stack; longer ones a library-owned
 * block that only grows. The block is taken out of its slot while a scan
 * uses it, so that a scan started from inside a handler gets a block of its
 * own; on return the larger of the two blocks is kept. */
const size_t STACK_SCRATCH = 1024;

struct Scratch {
    char *block;
    size_t size;
};
Scratch scratch;

void scratchRelease(void *block) {
    if (block == scratch.block) {
        scratch.block = NULL;
        scratch.size = 0;
    }
    koFree(block);
}

char *scratchTake(size_t need, size_t *size) {
    char *b = scratch.block;
    size_t s = scratch.size;
    scratch.block = NULL;
    scratch.size = 0;
    if (s < need) {
        if (b) koExitHandlerRemove(scratchRelease, b);
        b = (char *)koRealloc(b, (int)need, "koStaticBuffer");
        s = need;
        koExitHandlerAdd(scratchRelease, b);
    }
    *size = s;
    return b;
}

void scratchPutBack(char *b, size_t s) {
    if (scratch.block && scratch.size >= s) {
        koExitHandlerRemove(scratchRelease, b);
        koFree(b);
        return;
    }
    if (scratch.block) {
        koExitHandlerRemove(scratchRelease, scratch.block);
        koFree(scratch.block);
    }
    scratch.block = b;
    scratch.size = s;
}

/* ------------------------------------------------------------------------ */
/* The scan                                                                 */
/* ------------------------------------------------------------------------ */

struct Scan {
    koFmtPiece piece;
    koFmtPieceHandler handler;
    void *user;
    char *scratch;
    char *pending;        /* end of the pending literal text in scratch */
    uint64_t used[2];     /* bit n: position n used by a directive, width or precision */
    int highest;          /* highest position used */
    int plain;            /* directives without position seen */
};

void setOther(koFmtPiece *p, int kind) {
    p->kind = kind;
    p->cls = 0;
    p->flags = NULL;
    p->conversion = NULL;
    p->index = -1;
    p->width = -1;
    p->precision = -1;
}

int emitText(Scan *sc, const char *at) {
    *sc->pending = '\0';
    setOther(&sc->piece, KO_PIECE_TEXT);
    sc->piece.text = sc->scratch;
    sc->piece.textLength = (size_t)(sc->pending - sc->scratch);
    sc->piece.position = at;
    sc->pending = sc->scratch;
    return sc->handler(&sc->piece, sc->user);
}

int emitBad(Scan *sc, const char *at) {
    setOther(&sc->piece, KO_PIECE_BAD);
    sc->piece.text = at;
    sc->piece.textLength = strlen(at);
    sc->piece.position = at;
    return sc->handler(&sc->piece, sc->user);
}

void usePosition(Scan *sc, int n) {
    sc->used[n >> 6] |= (uint64_t)1 << (n & 63);
    if (n > sc->highest) sc->highest = n;
}

/* Copies n bytes and a terminator; returns the position after it.
 * Directive texts are a few bytes: a loop beats a call. */
inline char *copyText(char *out, const char *from, size_t n) {
    if (n > 32) {
        memcpy(out, from, n);
        out += n;
    } else {
        while (n--) *out++ = *from++;
    }
    *out++ = '\0';
    return out;
}

/* Applies the format's rules to the directive d at s. Returns false for a bad
 * directive; otherwise fills the piece. */
bool checkDirective(Scan *sc, const char *s, const Directive *d) {
    koFmtPiece *p = &sc->piece;
    int kind = KO_PIECE_DIRECTIVE;

    if (d->index > 0) {
        if (sc->plain) return false;
        usePosition(sc, d->index);
    } else {
        if (sc->highest) return false;
        sc->plain++;
    }

    p->width = -1;
    if (d->width.kind == FIELD_STAR) {
        kind |= KO_PIECE_STAR_WIDTH;
        if (sc->highest) return false;
    } else if (d->width.kind == FIELD_STAR_N) {
        kind |= KO_PIECE_STAR_WIDTH;
        if (sc->plain) return false;
        usePosition(sc, d->width.value);
        p->width = d->width.value;
    } else if (d->width.kind == FIELD_DIGITS) {
        p->width = d->width.value;
    }

    p->precision = -1;
    if (d->precision.kind == FIELD_STAR) {
        kind |= KO_PIECE_STAR_PRECISION;
        if (sc->highest) return false;
    } else if (d->precision.kind == FIELD_STAR_N) {
        kind |= KO_PIECE_STAR_PRECISION;
        if (sc->plain) return false;
        usePosition(sc, d->precision.value);
        p->precision = d->precision.value;
    } else if (d->precision.kind == FIELD_DIGITS) {
        p->precision = d->precision.value;
    }

    if (d->flagsLen && memchr(d->flags, '#', d->flagsLen) && !convHasAny(d->conv, d->convLen, C_HASH_OK))
        return false;
    if (p->precision >= 0 && !convHasAny(d->conv, d->convLen, C_PREC_OK)) return false;

    /* The texts: the directive, its flags and its conversion, one after the
     * other in the scratch area (at most twice the format's length + 3). */
    char *out = sc->scratch;
    size_t textLen = (size_t)(d->end - s);
    p->text = out;
    p->textLength = textLen;
    out = copyText(out, s, textLen);
    if (d->flagsLen) {
        p->flags = out;
        out = copyText(out, d->flags, d->flagsLen);
    } else {
        p->flags = NULL;
    }
    p->conversion = out;
    copyText(out, d->conv, d->convLen);

    p->kind = kind;
    p->cls = conversionClass(p->conversion);
    p->index = d->index;
    p->position = s;
    return true;
}

int scanFormat(Scan *sc, const char *format, size_t len) {
    int result = 0;
    const char *s = format;
    const char *end = format + len;
    while (s < end) {
        /* Literal runs are short in most formats: copied byte by byte
         * while looking for the next "%". */
        char *out = sc->pending;
        while (s < end && *s != '%') *out++ = *s++;
        sc->pending = out;
        if (s == end) break;
        const char *pct = s;
        if (pct[1] == '%') {
            *sc->pending++ = '%';
            s = pct + 2;
            continue;
        }
        if (sc->pending != sc->scratch) {
            result = emitText(sc, pct);
            if (result == 0) return 0;
        }
        Directive d;
        if (!matchDirective(pct, &d) || !checkDirective(sc, pct, &d)) return emitBad(sc, pct);
        result = sc->handler(&sc->piece, sc->user);
        if (result == 0) return 0;
        sc->pending = sc->scratch;
        s = d.end;
    }
    for (int n = 1; n <= sc->highest; n++)
        if (!(sc->used[n >> 6] & ((uint64_t)1 << (n & 63)))) return emitBad(sc, end);
    if (sc->pending != sc->scratch) return emitText(sc, end);
    return result;
}

} // namespace

extern "C" int koFormatScan(const char *format, koFmtPieceHandler handler, void *user) {
    if (!format || !handler) return 0;
    Scan sc;
    sc.piece.format = format;
    sc.handler = handler;
    sc.user = user;
    if (*format == '\0') {
        setOther(&sc.piece, KO_PIECE_TEXT);
        sc.piece.text = format;
        sc.piece.textLength = 0;
        sc.piece.position = format;
        return handler(&sc.piece, user);
    }
    sc.used[0] = sc.used[1] = 0;
    sc.highest = 0;
    sc.plain = 0;

    size_t len = strlen(format);
    /* The scratch block is sized in ints: a format too long for it is bad. */
    if (len > ((size_t)INT_MAX - 5) / 2) return emitBad(&sc, format);
    size_t need = 2 * len + 5;
    char stackScratch[STACK_SCRATCH];
    char *block = NULL;
    size_t blockSize = 0;
    if (need <= STACK_SCRATCH) {
        sc.scratch = stackScratch;
    } else {
        block = scratchTake(need, &blockSize);
        sc.scratch = block;
    }
    sc.pending = sc.scratch;
    int result = scanFormat(&sc, format, len);
    if (block) scratchPutBack(block, blockSize);
    return result;
}

/* ------------------------------------------------------------------------ */
/* Piece accessors                                                          */
/* ------------------------------------------------------------------------ */

static inline bool isDirective(const koFmtPiece *p) {
    return (p->kind & 3) == KO_PIECE_DIRECTIVE;
}

extern "C" int koFmtPieceKind(const koFmtPiece *piece) { return piece->kind & 3; }

extern "C" int koFmtPieceClass(const koFmtPiece *piece) {
    if (!isDirective(piece)) return 0;
    return piece->cls | (piece->kind & (KO_PIECE_STAR_WIDTH | KO_PIECE_STAR_PRECISION));
}

extern "C" const char *koFmtPieceFormat(const koFmtPiece *piece) { return piece->format; }

extern "C" const char *koFmtPieceText(const koFmtPiece *piece) {
    return (piece->kind & 3) == KO_PIECE_BAD ? piece->position : piece->text;
}

extern "C" const char *koFmtPieceFlags(const koFmtPiece *piece) {
    return isDirective(piece) ? piece->flags : NULL;
}

extern "C" const char *koFmtPieceConversion(const koFmtPiece *piece) {
    return isDirective(piece) ? piece->conversion : NULL;
}

extern "C" int koFmtPieceIndex(const koFmtPiece *piece) {
    return isDirective(piece) ? piece->index : -1;
}

extern "C" int koFmtPieceWidth(const koFmtPiece *piece) {
    return isDirective(piece) ? piece->width : -1;
}

extern "C" int koFmtPiecePrecision(const koFmtPiece *piece) {
    return isDirective(piece) ? koFmtDirectivePrecision(piece) : -1;
}
