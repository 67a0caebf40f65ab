/* Number conversion: reading doubles with engineering scale letters and unit
 * words, reading 64-bit integers, and writing integers and doubles as text. */
#ifndef KOLIB_NUMBER_H
#define KOLIB_NUMBER_H

#include <stdint.h>

#include "kolib/export.h"

KO_BEGIN_C

/* Flags of koInt64Format, combined by or. */
#define KO_FMT_UNSIGNED 1 /* unsigned value: no sign at all */
#define KO_FMT_UPPER 2    /* upper-case hexadecimal digits and prefix */
#define KO_FMT_LEFT 16    /* left-justify in the width */
#define KO_FMT_ZERO 32    /* zeros after the sign and prefix up to the width */
#define KO_FMT_PLUS 256   /* "+" before signed values that are not negative */
#define KO_FMT_SPACE 512  /* a blank before signed values that are not negative */
#define KO_FMT_ALT 2048   /* "0" before octal, "0x"/"0X" before hexadecimal */

/* Modes of koCvtDtostr. */
#define KO_DTOSTR_NATURAL 0     /* fixed or scientific, whichever is shorter */
#define KO_DTOSTR_SCIENTIFIC 1  /* d.ddde-x */
#define KO_DTOSTR_ENGINEERING 2 /* exponent a multiple of 3 */
#define KO_DTOSTR_SUFFIX 3      /* as 2, with k, M, u, n... for the exponent */

/* Most significant digits koCvtDtostr writes; larger requests are cut. */
#define KO_DTOSTR_MAX_DIGITS 100

/* Reads a number such as 4.7k, 10uF, 1meg or 3.3kohms: a decimal number, an
 * optional scale letter (a f p n u m k g t, "meg" for 1e6) and an optional
 * unit word. *end (when end is not NULL) receives the position after what was
 * read; when no number is there, returns 0 with *end = text. Never throws. */
KO_API double koParseDouble(const char *text, const char **end);

/* Reads a 64-bit integer in base (0: by prefix, 0x hexadecimal, 0 octal;
 * otherwise 2 to 36). A minus sign is accepted, a plus sign is not. Wraps
 * around on overflow. *end (when end is not NULL) receives the first position
 * not used. */
KO_API int64_t koParseInt64(const char *text, const char **end, int base);

/* Decimal text of value in one of eight buffers used in turn: the text stays
 * valid during the next seven calls. */
KO_API const char *koIntToText(int value);

/* Text of value in base (2 to 16; others give base 10) with width, minimum
 * digits and KO_FMT_ flags. Library-owned; overwritten by the next call of
 * koInt64Format or koInt64ToText. */
KO_API const char *koInt64Format(int64_t value, int base, int width, int minimum, int flags);

/* koInt64Format(value, base, 0, 1, 0). */
KO_API const char *koInt64ToText(int64_t value, int base);

/* Text of x with digits significant digits in mode 0 to 3 (KO_DTOSTR_).
 * Values within -threshold..threshold give "0" ("0e0" in modes 1 and 2).
 * Library-owned; overwritten by the next call. Throws message 1200
 * (KO_ERR_USAGE) for any other mode. */
KO_API const char *koCvtDtostr(double x, int mode, int digits, double threshold);

KO_END_C

#endif
