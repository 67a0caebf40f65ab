/* kolib strings: small operations on NUL-terminated byte strings, the
 * environment read, and the string store that holds the library's strings. */
#ifndef KOLIB_STRINGS_H
#define KOLIB_STRINGS_H

#include "kolib/export.h"

KO_BEGIN_C

/* ------------------------------------------------------------------------ */
/* String utilities                                                         */
/* ------------------------------------------------------------------------ */

/* Characters are bytes; case folding and white space are ASCII (white space:
 * blank, tab, newline, vertical tab, form feed, carriage return). Functions
 * that return a position inside their argument take a const string and
 * return a plain pointer, as strchr does. */

/* Copies at most n - 1 characters of src (null: the empty string) into dst,
 * NUL-fills the rest of the n bytes and always terminates dst[n - 1].
 * Returns dst. n < 1 writes nothing. */
KO_API char *koStrCopyN(char *dst, const char *src, int n);
/* Lower-cases A-Z in place; returns s (null for null). */
KO_API char *koStrLower(char *s);
/* Upper-cases in place with the platform's multibyte-aware upper-casing;
 * returns s (null for null). */
KO_API char *koStrUpper(char *s);
/* Case-insensitive comparison of at most n characters: 0 when equal, else the
 * difference of the first differing characters folded to upper case (signed
 * bytes); a null string is less than any other; when one string ends first,
 * 1 if a is the longer, -1 if b is. */
KO_API int koStrNCaseCmp(const char *a, const char *b, int n);
/* The first character of s that is not white space (null for null). */
KO_API char *koStrSkipSpace(const char *s);
/* The first character of s that occurs in set; null when none or when either
 * argument is null. */
KO_API char *koStrPBrk(const char *s, const char *set);
/* The first occurrence of c in s (c = 0 finds the terminator); null when
 * absent or for a null string. */
KO_API char *koStrChr(const char *s, int c);
/* Reverses the characters of s (not null) in place. */
KO_API void koStrReverse(char *s);
/* 1 when a and b are the same pointer (two nulls included) or hold the same
 * characters, else 0. */
KO_API int koStrEqual(const char *a, const char *b);
/* As koStrEqual, ignoring ASCII case. */
KO_API int koStrCaseEqual(const char *a, const char *b);
/* Index of word among the first count entries of list (a null entry ends the
 * list): an entry equal to word ignoring case wins at once; otherwise the one
 * entry that word abbreviates. -1 none (or null word, count <= 0), -2 the
 * abbreviation is ambiguous. */
KO_API int koStrListFind(const char *word, const char *const *list, int count);
/* 1 when s matches the wildcard pattern ('*' any run, '?' one character,
 * everything else itself; no classes, no escapes), else 0. Two nulls match;
 * one null matches nothing. */
KO_API int koStrMatch(const char *pattern, const char *s);
/* As koStrMatch on upper-cased copies of both arguments. */
KO_API int koStrCaseMatch(const char *pattern, const char *s);
/* Splits the next token (a run of characters not in delims) off text into out
 * (size bytes; at most size - 1 characters are stored, the rest of the token
 * is skipped). Returns the position of the character that ended the token, or
 * null when text is null or holds no further token (out is then ""). */
KO_API char *koStrToken(const char *text, char *out, int size, const char *delims);
/* Removes trailing white space of s in place; returns the position past the
 * leading white space (null for null). */
KO_API char *koStrTrim(char *s);
/* A new string-store string holding s without leading and trailing white
 * space (null for null). s is not changed. Release with koStrFree. */
KO_API char *koStrTrimDup(const char *s);
/* The value of environment variable name in the library's one 8096-byte
 * buffer, or null when the variable is unset or empty. A value that does not
 * fit reads as "". The next call overwrites the buffer. */
KO_API char *koGetEnv(const char *name);
/* Size of koGetEnv's buffer. */
#define KO_GETENV_BUFSIZE 8096
/* Reads one quoted string with backslash escapes from text into out (size
 * bytes). open (not 0): the string starts after the first open and ends at
 * the next one; else close (not 0) ends it; else a leading single or double
 * quote opens and closes it; else it runs to the end of the text. Returns the
 * position after the string, or null for an unterminated string or a null or
 * sizeless argument. At most size - 1 characters are read. */
KO_API char *koStrUnquote(const char *text, char *out, int size, int open, int close);

/* ------------------------------------------------------------------------ */
/* String store                                                             */
/* ------------------------------------------------------------------------ */

/* Strings from koStrAlloc, koStrDup and koStrCat are released with koStrFree
 * and only with it: the byte before the text belongs to the store. Short
 * strings live in slots of shared blocks, long ones are allocated one by one,
 * and the empty string is one shared constant. KO_STRDISABLE (or KO_PURIFY)
 * makes every string a plain koMalloc block. None of these returns null for a
 * non-null request. */

/* At least n writable bytes (not initialised, except the shared empty string
 * for n <= 1, which holds ""). n < 0 counts as 0. */
KO_API char *koStrAlloc(int n);
/* Releases a store string; the shared empty string and null are left alone. */
KO_API void koStrFree(char *s);
/* A store copy of s; null for null. */
KO_API char *koStrDup(const char *s);
/* A new store string holding a followed by b (both not null). */
KO_API char *koStrCat(const char *a, const char *b);

KO_END_C

#ifdef __cplusplus
/* The two comparisons on untyped keys, so that in C++ their names serve as
 * the compare function of a string-keyed hash table (koHashCompareFunc). A C
 * caller passes a two-line wrapper of its own. */
extern "C++" {
inline int koStrEqual(const void *a, const void *b) {
    return koStrEqual(static_cast<const char *>(a), static_cast<const char *>(b));
}
inline int koStrCaseEqual(const void *a, const void *b) {
    return koStrCaseEqual(static_cast<const char *>(a), static_cast<const char *>(b));
}
}
#endif

#endif
