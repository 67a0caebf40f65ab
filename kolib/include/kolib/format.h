/* kolib formatting: a printf-style formatter with positional (%2$s, %*1$d) and
 * 64-bit (%Ld, %Lx) arguments, and the directive scanner that validates formats. */
#ifndef KOLIB_FORMAT_H
#define KOLIB_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

#include "kolib/export.h"

KO_BEGIN_C

/* ------------------------------------------------------------------------ */
/* Directive scanner                                                        */
/* ------------------------------------------------------------------------ */

/* Piece kinds (low two bits of the kind) and the two argument bits. */
#define KO_PIECE_BAD 1                /* the format is bad at this point */
#define KO_PIECE_TEXT 2               /* a run of literal text, "%%" made "%" */
#define KO_PIECE_DIRECTIVE 3          /* one directive such as %-5.2f */
#define KO_PIECE_STAR_WIDTH 16384     /* the width comes from an argument */
#define KO_PIECE_STAR_PRECISION 32768 /* the precision comes from an argument */

/* Argument classes: what a directive consumes (koFmtPieceClass). */
#define KO_ARG_INT 1         /* d i o u x X: int */
#define KO_ARG_SHORT 2       /* h with d i o u x X: int, used as a short */
#define KO_ARG_LONG 3        /* l with d i o u x X: long */
#define KO_ARG_DOUBLE 4      /* e E f g G, also after l: double */
#define KO_ARG_CHAR 6        /* c: int, used as a character */
#define KO_ARG_STRING 7      /* s: pointer to a string */
#define KO_ARG_POINTER 8     /* p: pointer */
#define KO_ARG_INT64 9       /* L with d i o u x X: 64-bit integer */
#define KO_ARG_COUNT 16      /* n: pointer to an int (not admitted by the scanner) */
#define KO_ARG_SHORTCOUNT 32 /* hn: pointer to a short */
#define KO_ARG_LONGCOUNT 48  /* ln: pointer to a long */

/* One piece of a format, refilled for every piece of a scan; valid only
 * during the handler call that receives it. Read it through the accessors
 * below. */
typedef struct koFmtPiece koFmtPiece;

/* Receives each piece in order; returns nonzero to go on, 0 to stop. */
typedef int (*koFmtPieceHandler)(const koFmtPiece *piece, void *user);

/* Walks FORMAT and calls HANDLER with every run of literal text and every
 * directive, in order. A fault of the format (a "%" not followed by an
 * accepted directive, "#" or a precision with a conversion that takes none,
 * positional and plain directives mixed, a position from 1 to the highest one
 * left out) is handed over as one bad piece, after which the scan ends.
 * Returns the result of the last handler call (0 as soon as one returns 0);
 * 0 for a null format or handler. The empty format gives one empty text
 * piece. Throws nothing itself. */
KO_API int koFormatScan(const char *format, koFmtPieceHandler handler, void *user);

/* KO_PIECE_BAD, KO_PIECE_TEXT or KO_PIECE_DIRECTIVE. */
KO_API int koFmtPieceKind(const koFmtPiece *piece);
/* A directive's KO_ARG_ class plus its argument bits; 0 for other pieces. */
KO_API int koFmtPieceClass(const koFmtPiece *piece);
/* The whole format being scanned. */
KO_API const char *koFmtPieceFormat(const koFmtPiece *piece);
/* A text piece's text, a directive's whole text, or for a bad piece the
 * format from the failing position on. */
KO_API const char *koFmtPieceText(const koFmtPiece *piece);
/* A directive's flags as written; null when it has none and for other pieces. */
KO_API const char *koFmtPieceFlags(const koFmtPiece *piece);
/* A directive's conversion letters ("d", "ld", "hn"); null for other pieces. */
KO_API const char *koFmtPieceConversion(const koFmtPiece *piece);
/* A directive's position (1 to 99); -1 for none and for other pieces. */
KO_API int koFmtPieceIndex(const koFmtPiece *piece);
/* The written width, or n for a width *n$; -1 for none, for a plain "*" and
 * for other pieces. */
KO_API int koFmtPieceWidth(const koFmtPiece *piece);
/* The written precision (0 for a "." alone, but 1 when the conversion starts
 * with g or G), or n for a precision *n$; -1 for none, for a plain "*" and
 * for other pieces. */
KO_API int koFmtPiecePrecision(const koFmtPiece *piece);

/* ------------------------------------------------------------------------ */
/* Formatted output                                                         */
/* ------------------------------------------------------------------------ */

/* Conversions: flags "-+ #0", a width (digits, "*" or *n$), a precision
 * ("." then digits, "*" or *n$), d i o u x X with an optional h, l or L
 * (L: a 64-bit argument, int64_t or long long), hn and ln, e E f g G with an optional l,
 * c, s and p; "%%" is a percent sign. A format uses positions (1 to 99) in
 * all its directives, widths and precisions or in none, and leaves no
 * position out. %ld, %lu and %ln take a long; %p prints the whole pointer in
 * hexadecimal with the prefix 0x (0 for null); a null %s prints nothing; a
 * negative width or precision taken from an argument counts as 0.
 *
 * Every operation below throws message 1600 (KO_ERR_RUNTIME, "Bad format")
 * for a bad format, and also for an output that would not fit in an int. */

/* The formatted text in a library-owned buffer that grows as needed, valid
 * until the next koSprintf or koSprintfVa; null for a null format. An
 * argument may be the text the previous call returned. */
KO_API const char *koSprintf(const char *format, ...);
KO_API const char *koSprintfVa(const char *format, va_list args);

/* Formats into BUFFER of SIZE bytes, never past its end: the output cut to
 * size - 1 characters and terminated. Returns 0 when the whole output fitted,
 * -1 otherwise. */
KO_API int koSnprintf(char *buffer, int size, const char *format, ...);

/* As koSnprintf; *needed (when needed is not null) receives the length of the
 * full output plus one. A null buffer, a size below 1 or a null format gives
 * -1 and touches neither *needed nor the buffer. */
KO_API int koVsnprintf(char *buffer, int size, int *needed, const char *format, va_list args);

KO_END_C

#endif
