/* Regular expressions: a two-pass compiler to a byte program of linked nodes
 * and a backtracking matcher that records up to nine parenthesised groups. */
#ifndef KOLIB_REGEXP_H
#define KOLIB_REGEXP_H

#include <stddef.h>

#include "kolib/export.h"
#include "kolib/strbuf.h"

KO_BEGIN_C

/* Number of group slots in a match record: group 0 is the whole match. */
#define KO_REGEXP_NSUB 10

/* First byte of every compiled program. */
#define KO_REGEXP_MAGIC 156

/* A program may not reach this many bytes. */
#define KO_REGEXP_MAX_SIZE 32767

/* Deepest nesting of the matcher's recursion. Every program without a loop
 * stays below it (a program under 32767 bytes has at most about 5460
 * repetition or alternative nodes on one path); loops that are not a single
 * character, such as (ab)*, recurse about three levels per repetition. A match
 * that would go deeper throws "regexp recursion too deep" instead of running
 * out of stack (about 1.3 MB at this depth in an unoptimised 64-bit build). */
#define KO_REGEXP_MAX_DEPTH 6000

/* A search that has made 4096 calls of its node matcher starts to remember
 * the (node, subject position) pairs from which the rest of the program
 * failed to match, in a bit set of one bit per node and position, and never
 * tries such a pair again: no program refers back to what a group matched,
 * so a pair that failed once fails every time. That bounds the work of a
 * search by a polynomial in the subject's length, where plain backtracking
 * takes exponential time on patterns such as (a|aa)*b. The set takes at
 * most this many bytes. */
#define KO_REGEXP_MEMO_MAX (16L * 1024 * 1024)

/* Last resort where the set would exceed KO_REGEXP_MEMO_MAX (nodes times
 * subject length + 1 above 8 x KO_REGEXP_MEMO_MAX): an attempt at one start
 * position that makes more node matcher calls than this throws "regexp too
 * complex". */
#define KO_REGEXP_MAX_STEPS 100000000L

/* Opcodes of the program's nodes. A node is one opcode byte, a two-byte next
 * offset (high byte first; 0 = no next node; BACK points backwards) and the
 * operand: a zero-terminated string for EXACTLY, ANYOF and ANYBUT, a node
 * for BRANCH, STAR and PLUS. */
enum {
    KO_RE_END = 0,
    KO_RE_BOL = 1,
    KO_RE_EOL = 2,
    KO_RE_ANY = 3,
    KO_RE_ANYOF = 4,
    KO_RE_ANYBUT = 5,
    KO_RE_BRANCH = 6,
    KO_RE_BACK = 7,
    KO_RE_EXACTLY = 8,
    KO_RE_NOTHING = 9,
    KO_RE_STAR = 10,
    KO_RE_PLUS = 11,
    KO_RE_OPEN = 20, /* OPEN n is 20 + n, n = 1..9 */
    KO_RE_CLOSE = 30 /* CLOSE n is 30 + n */
};

/* A compiled expression: one koMalloc block ("koRegexpT") holding this
 * record followed by the program. Read-only while matching. */
typedef struct koRegexp {
    int startChar;          /* when not 0, every match begins with it */
    int anchored;           /* 1: the only alternative begins with ^ */
    const char *required;   /* literal every match contains (in the program), or NULL */
    int requiredLen;        /* its length */
    int size;               /* bytes of the program */
    unsigned char *program; /* magic byte, then the nodes */
} koRegexp;

/* The caller's match record: group starts, then group ends (pointers into
 * the subject). A group that did not take part holds NULL. */
typedef struct koRegexpMatch {
    const char *start[KO_REGEXP_NSUB];
    const char *end[KO_REGEXP_NSUB];
} koRegexpMatch;

/* Compiles pattern. The result belongs to the caller (koRegexpFree).
 * Throws (KO_ERR_RUNTIME, facility "koRegexp") on a bad pattern. */
KO_API koRegexp *koRegexpCompile(const char *pattern);

/* Searches subject for the first match. Returns 1 with match filled, or 0.
 * Every attempt clears match first, so a failed search leaves every entry
 * NULL; a search that makes no attempt (the subject lacks the required
 * literal or the start character) leaves match untouched. Throws on a NULL
 * argument, a corrupted program or a match deeper than KO_REGEXP_MAX_DEPTH. */
KO_API int koRegexpExec(const koRegexp *prog, koRegexpMatch *match, const char *subject);

/* Frees a compiled expression (NULL is ignored). */
KO_API void koRegexpFree(koRegexp *prog);

/* Copies group's text into dest (size bytes, always terminated when size > 0).
 * Returns 1 when it fit, -1 when it was cut to size - 1 characters, 0 when the
 * group is unset or empty (dest gets the empty text). */
KO_API int koRegexpSubmatch(const koRegexpMatch *match, int group, char *dest, size_t size);

/* Debugging aid: appends the nodes of prog to out in the order of their
 * bytes, one line each: "OFFSET: OPCODE[ OPERAND] next NEXT", with the byte
 * offset from the magic byte (the first node is at 1), OPCODE one of END BOL
 * EOL ANY ANYOF ANYBUT BRANCH BACK EXACTLY NOTHING STAR PLUS OPEN1..OPEN9
 * CLOSE1..CLOSE9, OPERAND the quoted string of EXACTLY, ANYOF and ANYBUT
 * (a quote, a backslash and bytes outside the printable ASCII characters
 * escaped as \", \\ and \xHH) or "@OFFSET" of the operand node of BRANCH,
 * STAR and PLUS, and NEXT the offset of the next node or "-" for none. A
 * program without its magic byte gives the line "corrupted program", an
 * opcode outside the table the line "OFFSET: ?NUMBER" and the end of the
 * dump. */
KO_API void koRegexpDump(const koRegexp *prog, koStrBuf *out);

KO_END_C

#endif
