/* Internal view of a format piece, shared by the directive scanner and the
 * formatter: the formatter reads the fields directly, without a call each. */
#ifndef KOLIB_FORMAT_INT_H
#define KOLIB_FORMAT_INT_H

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

#endif
