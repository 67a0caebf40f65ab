/* kolib string buffers: growable NUL-terminated texts built piece by piece,
 * the quoting convention for words in a text, and a two-string join. */
#ifndef KOLIB_STRBUF_H
#define KOLIB_STRBUF_H

#include "kolib/export.h"

KO_BEGIN_C

/* A growable text. The fields are for reading; the text pointer changes when
 * the buffer grows, so a pointer from koStrBufText is valid until the next
 * operation that appends. The buffer owns its text (a string-store string). */
typedef struct koStrBuf {
    int capacity; /* characters the text can hold, NUL not counted */
    int length;   /* characters in the text */
    char *text;   /* capacity + 1 bytes, NUL-terminated at length */
} koStrBuf;

/* Flags of koStrBufQuote. */
#define KO_QUOTE_DOLLAR 1 /* a dollar sign is written twice */
#define KO_QUOTE_QUOTES 2 /* quote words with specials, escape '"' and '\\' */

/* A new empty buffer for capacity characters (< 0 counts as 0). Release with
 * koStrBufFree. */
KO_API koStrBuf *koStrBufNew(int capacity);
/* Releases the buffer and its text. Null does nothing. */
KO_API void koStrBufFree(koStrBuf *buf);
/* The text. */
KO_API char *koStrBufText(koStrBuf *buf);
/* Empties the text; the capacity is kept. */
KO_API void koStrBufClear(koStrBuf *buf);
/* Appends s (not null; it may point into the buffer's own text). */
KO_API void koStrBufAppend(koStrBuf *buf, const char *s);
/* Appends one character. */
KO_API void koStrBufAppendChar(koStrBuf *buf, int c);
/* Makes room for needed characters: the capacity becomes twice needed (needed
 * is raised to the current length when smaller) and the text moves to a new
 * string holding the old one. */
KO_API void koStrBufGrow(koStrBuf *buf, int needed);
/* Reads the next word of s into buf: a run of characters up to a delimiter,
 * or a double-quoted string (only as the first character of a word); inside
 * both, a backslash escapes '"' and '\\' and stays before anything else.
 * Returns the position where the following word starts, or null when s holds
 * no further word (buf is then empty). */
KO_API char *koStrBufToken(const char *s, koStrBuf *buf, const char *delims);
/* Appends s to buf: with KO_QUOTE_QUOTES in double quotes when s is empty or
 * holds a character of specials (null: none), with '"' and '\\' escaped by a
 * backslash; with KO_QUOTE_DOLLAR each '$' doubled. koStrBufToken with the
 * delimiters among specials reads back exactly s. */
KO_API void koStrBufQuote(const char *s, koStrBuf *buf, int flags, const char *specials);
/* a followed by b (either may be null) in a static buffer, valid until the
 * next call; the previous result may be passed as a or b. */
KO_API char *koStrJoin(const char *a, const char *b);

KO_END_C

#endif
