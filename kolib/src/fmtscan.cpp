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

namespace {

using namespace kofmt;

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
    char *pending;    /* end of the pending literal text in scratch */
    uint64_t used[2]; /* bit n: position n used by a directive, width or precision */
    int highest;      /* highest position used */
    int plain;        /* directives without position seen */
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

    if (d->flagsLen && memchr(d->flags, '#', d->flagsLen) &&
        !convHasAny(d->conv, d->convLen, C_HASH_OK))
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

}  // namespace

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

extern "C" int koFmtPieceKind(const koFmtPiece *piece) {
    return piece->kind & 3;
}

extern "C" int koFmtPieceClass(const koFmtPiece *piece) {
    if (!isDirective(piece)) return 0;
    return piece->cls | (piece->kind & (KO_PIECE_STAR_WIDTH | KO_PIECE_STAR_PRECISION));
}

extern "C" const char *koFmtPieceFormat(const koFmtPiece *piece) {
    return piece->format;
}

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
