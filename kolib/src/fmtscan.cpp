/* The directive scanner: takes a printf-style format apart into literal text
 * and directives, validates each directive and the format as a whole, and
 * hands every piece to a handler. The formatter is its main client. */
#include "kolib/format.h"

#include <limits.h>
#include <string.h>

#include "kolib/exit.h"
#include "kolib/memory.h"

struct koFmtPiece {
    const char *format;     /* the whole format */
    const char *position;   /* where the scan stands; for a bad piece, the fault */
    const char *text;       /* literal text or the directive's text */
    const char *flags;      /* directive flags, or null */
    const char *conversion; /* directive conversion letters */
    int kind;               /* KO_PIECE_ kind plus the two argument bits */
    int cls;                /* KO_ARG_ class of a directive, 0 otherwise */
    int index;              /* directive position, or -1 */
    int width;              /* written width, n of *n$, or -1 */
    int precision;          /* written precision, n of *n$, or -1 */
};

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

enum StarKind { FIELD_NONE, FIELD_DIGITS, FIELD_STAR, FIELD_STAR_N };

struct Field {
    StarKind kind;
    int value; /* the digits, or n of *n$ */
};

struct Directive {
    int index;             /* position, or -1 */
    const char *flags;     /* first flag character */
    size_t flagsLen;
    Field width;
    bool hasPrecision;     /* the "." group matched */
    Field precision;       /* kind FIELD_DIGITS with value 0 for "." alone */
    const char *conv;      /* first conversion letter */
    size_t convLen;
    const char *end;       /* first character after the directive */
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
inline bool inSet(char c, const char *set) { return c != '\0' && strchr(set, c) != NULL; }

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
    if (inSet(c, "hlL") && inSet(s[1], "diouxX")) return 2;
    if (inSet(c, "hl") && s[1] == 'n') return 2;
    if (c == 'l' && inSet(s[1], "eEfgG")) return 2;
    if (inSet(c, "diouxXeEfgGcsp")) return 1;
    return 0;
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

    d->hasPrecision = false;
    d->precision.kind = FIELD_NONE;
    d->precision.value = -1;
    if (*p == '.') {
        p++;
        d->hasPrecision = true;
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
        return inSet(conv[1], "eEfgG") ? KO_ARG_DOUBLE : KO_ARG_LONG;
    case 'L': return KO_ARG_INT64;
    case 'c': return KO_ARG_CHAR;
    case 's': return KO_ARG_STRING;
    case 'p': return KO_ARG_POINTER;
    case 'n': return KO_ARG_COUNT;
    case 'e': case 'E': case 'f': case 'g': case 'G': return KO_ARG_DOUBLE;
    default: return KO_ARG_INT;
    }
}

bool convHasAny(const char *conv, size_t len, const char *set) {
    for (size_t i = 0; i < len; i++)
        if (inSet(conv[i], set)) return true;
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

char *scratchBlock;
size_t scratchSize;

void scratchRelease(void *block) {
    if (block == scratchBlock) {
        scratchBlock = NULL;
        scratchSize = 0;
    }
    koFree(block);
}

char *scratchTake(size_t need, size_t *size) {
    char *b = scratchBlock;
    size_t s = scratchSize;
    scratchBlock = NULL;
    scratchSize = 0;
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
    if (scratchBlock && scratchSize >= s) {
        koExitHandlerRemove(scratchRelease, b);
        koFree(b);
        return;
    }
    if (scratchBlock) {
        koExitHandlerRemove(scratchRelease, scratchBlock);
        koFree(scratchBlock);
    }
    scratchBlock = b;
    scratchSize = s;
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
    unsigned char used[100]; /* positions used by directives, widths, precisions */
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
    sc->piece.position = at;
    sc->pending = sc->scratch;
    return sc->handler(&sc->piece, sc->user);
}

int emitBad(Scan *sc, const char *at) {
    setOther(&sc->piece, KO_PIECE_BAD);
    sc->piece.text = at;
    sc->piece.position = at;
    return sc->handler(&sc->piece, sc->user);
}

void usePosition(Scan *sc, int n) {
    sc->used[n] = 1;
    if (n > sc->highest) sc->highest = n;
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

    if (memchr(d->flags, '#', d->flagsLen) && !convHasAny(d->conv, d->convLen, "oxXeEfgG"))
        return false;
    if (p->precision >= 0 && !convHasAny(d->conv, d->convLen, "diouxXeEfgGs")) return false;

    /* The texts: the directive, its flags and its conversion, one after the
     * other in the scratch area (at most twice the format's length + 3). */
    char *out = sc->scratch;
    size_t textLen = (size_t)(d->end - s);
    memcpy(out, s, textLen);
    out[textLen] = '\0';
    p->text = out;
    out += textLen + 1;
    if (d->flagsLen) {
        memcpy(out, d->flags, d->flagsLen);
        out[d->flagsLen] = '\0';
        p->flags = out;
        out += d->flagsLen + 1;
    } else {
        p->flags = NULL;
    }
    memcpy(out, d->conv, d->convLen);
    out[d->convLen] = '\0';
    p->conversion = out;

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
        const char *pct = (const char *)memchr(s, '%', (size_t)(end - s));
        size_t run = (size_t)((pct ? pct : end) - s);
        memcpy(sc->pending, s, run);
        sc->pending += run;
        if (!pct) {
            s = end;
            break;
        }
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
        if (!sc->used[n]) return emitBad(sc, end);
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
        sc.piece.position = format;
        return handler(&sc.piece, user);
    }
    memset(sc.used, 0, sizeof sc.used);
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
    if (!isDirective(piece)) return -1;
    if (piece->precision == 0 && (piece->conversion[0] == 'g' || piece->conversion[0] == 'G'))
        return 1;
    return piece->precision;
}
