/* Regular expressions: a two-pass compiler from a pattern to a byte program of
 * linked nodes, and a backtracking matcher with up to nine groups. */
#include "kolib/regexp.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kolib/error.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "regexp_int.h"

namespace {

/* ------------------------------------------------------------------------ */
/* Program layout                                                           */
/* ------------------------------------------------------------------------ */

typedef unsigned char Node;

inline int opOf(const Node *p) {
    return p[0];
}
inline int nextOffset(const Node *p) {
    return (p[1] << 8) | p[2];
}
inline Node *operandOf(Node *p) {
    return p + 3;
}
inline const Node *operandOf(const Node *p) {
    return p + 3;
}
inline const char *textOf(const Node *p) {
    return (const char *)(p + 3);
}

/* The node after p, or NULL when p has no next node. */
inline const Node *nextNode(const Node *p) {
    int off = nextOffset(p);
    if (off == 0) return NULL;
    return opOf(p) == KO_RE_BACK ? p - off : p + off;
}
inline Node *nextNode(Node *p) {
    return (Node *)nextNode((const Node *)p);
}

/* The node that follows p in the program's bytes, as opposed to its links:
 * the operand node of BRANCH, STAR and PLUS lies right behind them, a string
 * operand ends at its terminator. NULL at end, the end of the program, or
 * where the bytes hold no further node. */
const Node *followingNode(const Node *p, const Node *end) {
    if (end - p < 3) return NULL;
    const Node *q = p + 3;
    int op = opOf(p);
    if (op == KO_RE_EXACTLY || op == KO_RE_ANYOF || op == KO_RE_ANYBUT) {
        const void *zero = memchr(q, 0, (size_t)(end - q));
        if (zero == NULL) return NULL;
        q = (const Node *)zero + 1;
    }
    return end - q >= 3 ? q : NULL;
}

/* Parse flags passed upwards. */
enum { WORST = 0, HASWIDTH = 1, SIMPLE = 2, SPSTART = 4 };

[[noreturn]] void fail(const char *text) {
    koErrRaise(KO_ERR_RUNTIME, "koRegexp", 0, text);
}

inline bool isMeta(int c) {
    return c == '^' || c == '$' || c == '.' || c == '[' || c == '(' || c == ')' || c == '|' ||
           c == '?' || c == '+' || c == '*' || c == '\\';
}
inline bool isRepeat(int c) {
    return c == '*' || c == '+' || c == '?';
}

/* ------------------------------------------------------------------------ */
/* Compiler                                                                 */
/* ------------------------------------------------------------------------ */

/* The program is one allocation sized before anything is emitted: the parser
 * runs twice, first only counting bytes (every node is the dummy below and no
 * link is made), then emitting into a block of exactly the counted size. */
struct Compiler {
    const unsigned char *parse; /* position in the pattern */
    int groups;                 /* groups opened so far, plus one */
    bool counting;              /* first pass */
    long size;                  /* first pass: bytes counted */
    Node *code;                 /* second pass: emit position */
    Node *end;                  /* second pass: end of the program */
    Node dummy[3];              /* first pass: what every emit returns */
};

void countBytes(Compiler *rc, long n) {
    rc->size += n;
    if (rc->size >= KO_REGEXP_MAX_SIZE) fail("regexp too big");
}

/* Room for n more bytes in the second pass; both passes parse alike, so this
 * only guards against a size miscount. */
void reserve(Compiler *rc, long n) {
    if (rc->end - rc->code < n) fail("regexp too big");
}

Node *emitNode(Compiler *rc, int op) {
    if (rc->counting) {
        countBytes(rc, 3);
        return rc->dummy;
    }
    reserve(rc, 3);
    Node *p = rc->code;
    p[0] = (Node)op;
    p[1] = p[2] = 0;
    rc->code += 3;
    return p;
}

void emitByte(Compiler *rc, int b) {
    if (rc->counting) {
        countBytes(rc, 1);
        return;
    }
    reserve(rc, 1);
    *rc->code++ = (Node)b;
}

/* Inserts a node with opcode op in front of the operand at opnd (which runs to
 * the current emit position), moving the operand up. */
void insertNode(Compiler *rc, int op, Node *opnd) {
    if (rc->counting) {
        countBytes(rc, 3);
        return;
    }
    reserve(rc, 3);
    memmove(opnd + 3, opnd, (size_t)(rc->code - opnd));
    rc->code += 3;
    opnd[0] = (Node)op;
    opnd[1] = opnd[2] = 0;
}

/* Sets the next pointer of the last node of the chain at p to val. */
void linkTail(Compiler *rc, Node *p, Node *val) {
    if (p == rc->dummy) return;
    Node *scan = p;
    for (Node *t; (t = nextNode(scan)) != NULL;) scan = t;
    long off = opOf(scan) == KO_RE_BACK ? scan - val : val - scan;
    scan[1] = (Node)((off >> 8) & 0xff);
    scan[2] = (Node)(off & 0xff);
}

/* linkTail on the operand of a BRANCH; nothing for other nodes. */
void linkOperandTail(Compiler *rc, Node *p, Node *val) {
    if (p == rc->dummy || opOf(p) != KO_RE_BRANCH) return;
    linkTail(rc, operandOf(p), val);
}

Node *parseExpression(Compiler *rc, bool paren, int *flagp);

/* Atom: the smallest thing a repetition applies to. */
Node *parseAtom(Compiler *rc, int *flagp) {
    Node *ret;
    *flagp = WORST;
    int c = *rc->parse++;
    switch (c) {
    case '^': ret = emitNode(rc, KO_RE_BOL); break;
    case '$': ret = emitNode(rc, KO_RE_EOL); break;
    case '.':
        ret = emitNode(rc, KO_RE_ANY);
        *flagp |= HASWIDTH | SIMPLE;
        break;
    case '[': {
        if (*rc->parse == '^') {
            ret = emitNode(rc, KO_RE_ANYBUT);
            rc->parse++;
        } else {
            ret = emitNode(rc, KO_RE_ANYOF);
        }
        if (*rc->parse == ']' || *rc->parse == '-') emitByte(rc, *rc->parse++);
        while (*rc->parse != '\0' && *rc->parse != ']') {
            if (*rc->parse == '-') {
                rc->parse++;
                if (*rc->parse == ']' || *rc->parse == '\0') {
                    emitByte(rc, '-');
                } else {
                    /* The range start is already a member; add the rest. */
                    int from = rc->parse[-2] + 1;
                    int to = *rc->parse;
                    if (from > to + 1) fail("invalid [] range");
                    for (; from <= to; from++) emitByte(rc, from);
                    rc->parse++;
                }
            } else {
                emitByte(rc, *rc->parse++);
            }
        }
        emitByte(rc, '\0');
        if (*rc->parse != ']') fail("unmatched []");
        rc->parse++;
        *flagp |= HASWIDTH | SIMPLE;
        break;
    }
    case '(': {
        int flags;
        ret = parseExpression(rc, true, &flags);
        *flagp |= flags & (HASWIDTH | SPSTART);
        break;
    }
    case '\0':
    case '|':
    case ')': fail("internal urp"); /* the callers never let this happen */
    case '?':
    case '+':
    case '*': fail("?+* follows nothing");
    case '\\':
        if (*rc->parse == '\0') fail("trailing \\");
        ret = emitNode(rc, KO_RE_EXACTLY);
        emitByte(rc, *rc->parse++);
        emitByte(rc, '\0');
        *flagp |= HASWIDTH | SIMPLE;
        break;
    default: {
        /* A run of ordinary characters is one literal; a repetition behind a
         * run of two or more applies to its last character alone. */
        rc->parse--;
        size_t len = 0;
        while (rc->parse[len] != '\0' && !isMeta(rc->parse[len])) len++;
        if (len == 0) fail("internal disaster");
        if (len > 1 && isRepeat(rc->parse[len])) len--;
        *flagp |= HASWIDTH;
        if (len == 1) *flagp |= SIMPLE;
        ret = emitNode(rc, KO_RE_EXACTLY);
        while (len-- > 0) emitByte(rc, *rc->parse++);
        emitByte(rc, '\0');
        break;
    }
    }
    return ret;
}

/* Piece: an atom and an optional *, + or ?. Single-character atoms use the
 * counting STAR and PLUS nodes; others are built from BRANCH and BACK. */
Node *parsePiece(Compiler *rc, int *flagp) {
    int flags;
    Node *ret = parseAtom(rc, &flags);
    int op = *rc->parse;
    if (!isRepeat(op)) {
        *flagp = flags;
        return ret;
    }
    if (!(flags & HASWIDTH) && op != '?') fail("*+ operand could be empty");
    *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (op == '*' && (flags & SIMPLE)) {
        insertNode(rc, KO_RE_STAR, ret);
    } else if (op == '*') {
        /* Either x followed by a jump back to try again, or nothing. */
        insertNode(rc, KO_RE_BRANCH, ret);
        linkOperandTail(rc, ret, emitNode(rc, KO_RE_BACK));
        linkOperandTail(rc, ret, ret);
        linkTail(rc, ret, emitNode(rc, KO_RE_BRANCH));
        linkTail(rc, ret, emitNode(rc, KO_RE_NOTHING));
    } else if (op == '+' && (flags & SIMPLE)) {
        insertNode(rc, KO_RE_PLUS, ret);
    } else if (op == '+') {
        /* x, then either a jump back to x or nothing. */
        Node *next = emitNode(rc, KO_RE_BRANCH);
        linkTail(rc, ret, next);
        linkTail(rc, emitNode(rc, KO_RE_BACK), ret);
        linkTail(rc, next, emitNode(rc, KO_RE_BRANCH));
        linkTail(rc, ret, emitNode(rc, KO_RE_NOTHING));
    } else {
        /* Either x or nothing; both lead on to what follows. */
        insertNode(rc, KO_RE_BRANCH, ret);
        linkTail(rc, ret, emitNode(rc, KO_RE_BRANCH));
        Node *next = emitNode(rc, KO_RE_NOTHING);
        linkTail(rc, ret, next);
        linkOperandTail(rc, ret, next);
    }
    rc->parse++;
    if (isRepeat(*rc->parse)) fail("nested *?+");
    return ret;
}

/* Alternative: a BRANCH node followed by a chain of pieces. */
Node *parseBranch(Compiler *rc, int *flagp) {
    *flagp = WORST;
    Node *ret = emitNode(rc, KO_RE_BRANCH);
    Node *chain = NULL;
    while (*rc->parse != '\0' && *rc->parse != '|' && *rc->parse != ')') {
        int flags;
        Node *latest = parsePiece(rc, &flags);
        *flagp |= flags & HASWIDTH;
        if (chain == NULL) *flagp |= flags & SPSTART;
        else linkTail(rc, chain, latest);
        chain = latest;
    }
    if (chain == NULL) emitNode(rc, KO_RE_NOTHING);
    return ret;
}

/* Expression: the top level or the inside of a group; alternatives joined by
 * the vertical bar, all ending at one CLOSE (or END) node. */
Node *parseExpression(Compiler *rc, bool paren, int *flagp) {
    *flagp = HASWIDTH;
    Node *ret = NULL;
    int group = 0;
    if (paren) {
        if (rc->groups >= KO_REGEXP_NSUB) fail("too many ()");
        group = rc->groups++;
        ret = emitNode(rc, KO_RE_OPEN + group);
    }
    int flags;
    Node *br = parseBranch(rc, &flags);
    if (ret) linkTail(rc, ret, br);
    else ret = br;
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
    while (*rc->parse == '|') {
        rc->parse++;
        br = parseBranch(rc, &flags);
        linkTail(rc, ret, br);
        if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
    }
    Node *ender = emitNode(rc, paren ? KO_RE_CLOSE + group : KO_RE_END);
    linkTail(rc, ret, ender);
    /* Every alternative ends at the closing node. */
    for (br = ret; br != NULL && br != rc->dummy; br = nextNode(br)) linkOperandTail(rc, br, ender);

    if (paren) {
        if (*rc->parse != ')') fail("unmatched ()");
        rc->parse++;
    } else if (*rc->parse != '\0') {
        fail(*rc->parse == ')' ? "unmatched ()" : "junk on end");
    }
    return ret;
}

/* ------------------------------------------------------------------------ */
/* Matcher                                                                  */
/* ------------------------------------------------------------------------ */

/* Nothing in a program refers back to what a group matched, and groups are
 * recorded only on the way back from a success, so whether the rest of the
 * program matches from node n at subject position p depends on n and p
 * alone: once matchFrom(n) has failed at p it fails there every time, in
 * this attempt and in every later attempt of the same search. A bit set of
 * nodes by positions remembers those failures, which bounds the work of a
 * search by the number of pairs instead of the number of paths. Searches
 * that stay cheap never pay for it: the set is made only after
 * memoAfter calls. When it would exceed memoBytes, an attempt is cut off
 * after maxSteps calls instead. */
struct Limits {
    long memoAfter; /* matchFrom() calls of one search before the set is made */
    long memoBytes; /* largest bit set */
    long maxSteps;  /* matchFrom() calls of one attempt without the set */
};
const Limits kDefaultLimits = {4096, KO_REGEXP_MEMO_MAX, KO_REGEXP_MAX_STEPS};
Limits limits = kDefaultLimits;

const uint16_t kNoNode = 0xffff; /* a program byte where no node starts */

/* Working state of one koRegexpExec. */
struct Matcher {
    const char *input;      /* current position */
    const char *bol;        /* start of the subject, for BOL */
    koRegexpMatch *rec;     /* the record being filled */
    int depth;              /* recursion depth of matchFrom() */
    const Node *program;    /* the program's first byte (the magic byte) */
    size_t size;            /* bytes of the program */
    long steps;             /* matchFrom() calls of this search, until the set is made */
    long attemptSteps;      /* matchFrom() calls of the current attempt */
    bool memoRefused;       /* the bit set would be too large */
    void *memo;             /* one block: the node numbers, then the bit set */
    const uint16_t *nodeNo; /* per program byte: its node's number, or kNoNode */
    unsigned char *failed;  /* bit nodeNo x positions + position */
    size_t positions;       /* subject length + 1 */
};

void releaseMemo(Matcher *m) {
    if (m->memo != NULL) koFree(m->memo);
    m->memo = NULL;
    m->failed = NULL;
}

/* Every throw of the matcher goes through here, so that the bit set is not
 * lost with the search. */
[[noreturn]] void matchFail(Matcher *m, const char *text) {
    releaseMemo(m);
    fail(text);
}

/* Makes the bit set, or notes that it would be too large. */
void startMemo(Matcher *m) {
    const Node *end = m->program + m->size;
    size_t nodes = 0;
    for (const Node *p = m->program + 1; p != NULL; p = followingNode(p, end)) nodes++;
    size_t positions = strlen(m->bol) + 1;
    size_t indexBytes = m->size * sizeof(uint16_t);
    size_t maxBits = (size_t)limits.memoBytes * 8;
    if (nodes == 0 || nodes >= kNoNode || positions > maxBits / nodes) {
        m->memoRefused = true;
        return;
    }
    size_t bitBytes = (nodes * positions + 7) / 8;
    if (indexBytes + bitBytes > (size_t)INT_MAX) {
        m->memoRefused = true;
        return;
    }
    unsigned char *block = (unsigned char *)koMalloc((int)(indexBytes + bitBytes), "koRegexpMemo");
    uint16_t *nodeNo = (uint16_t *)block;
    for (size_t i = 0; i < m->size; i++) nodeNo[i] = kNoNode;
    uint16_t n = 0;
    for (const Node *p = m->program + 1; p != NULL; p = followingNode(p, end))
        nodeNo[p - m->program] = n++;
    m->memo = block;
    m->nodeNo = nodeNo;
    m->failed = block + indexBytes;
    memset(m->failed, 0, bitBytes);
    m->positions = positions;
}

/* How often the one-character node p matches in a row from the input;
 * advances the input past them. */
size_t repeatCount(Matcher *rm, const Node *p) {
    const char *scan = rm->input;
    const char *set = textOf(p);
    switch (opOf(p)) {
    case KO_RE_ANY: scan += strlen(scan); break;
    case KO_RE_EXACTLY:
        /* Only a one-character literal can repeat; an empty one would let the
         * count run past the subject's end. */
        if (set[0] == '\0' || set[1] != '\0') matchFail(rm, "internal foulup");
        while (*scan == *set) scan++;
        break;
    case KO_RE_ANYOF:
        while (*scan != '\0' && strchr(set, *scan) != NULL) scan++;
        break;
    case KO_RE_ANYBUT:
        while (*scan != '\0' && strchr(set, *scan) == NULL) scan++;
        break;
    default: matchFail(rm, "internal foulup");
    }
    size_t n = (size_t)(scan - rm->input);
    rm->input = scan;
    return n;
}

int matchFrom(Matcher *rm, const Node *prog);

/* Runs the program from node scan. Simple nodes are walked in a loop; the
 * recursion (guarded by matchFrom()) is for alternatives, repetitions and the
 * groups, which record their positions once the rest has matched. */
int matchNodes(Matcher *rm, const Node *scan) {
    while (scan != NULL) {
        const Node *next = nextNode(scan);
        int op = opOf(scan);
        switch (op) {
        case KO_RE_BOL:
            if (rm->input != rm->bol) return 0;
            break;
        case KO_RE_EOL:
            if (*rm->input != '\0') return 0;
            break;
        case KO_RE_ANY:
            if (*rm->input == '\0') return 0;
            rm->input++;
            break;
        case KO_RE_EXACTLY: {
            const char *lit = textOf(scan);
            if (*lit != *rm->input) return 0;
            size_t len = strlen(lit);
            if (len > 1 && strncmp(lit, rm->input, len) != 0) return 0;
            rm->input += len;
            break;
        }
        case KO_RE_ANYOF:
            if (*rm->input == '\0' || strchr(textOf(scan), *rm->input) == NULL) return 0;
            rm->input++;
            break;
        case KO_RE_ANYBUT:
            if (*rm->input == '\0' || strchr(textOf(scan), *rm->input) != NULL) return 0;
            rm->input++;
            break;
        case KO_RE_NOTHING:
        case KO_RE_BACK: break;
        case KO_RE_BRANCH: {
            if (next == NULL || opOf(next) != KO_RE_BRANCH) {
                next = operandOf(scan); /* one alternative: no backtracking */
                break;
            }
            do {
                const char *save = rm->input;
                if (matchFrom(rm, operandOf(scan))) return 1;
                rm->input = save;
                scan = nextNode(scan);
            } while (scan != NULL && opOf(scan) == KO_RE_BRANCH);
            return 0;
        }
        case KO_RE_STAR:
        case KO_RE_PLUS: {
            /* Count greedily, then give back one character at a time; when a
             * literal follows, only try where its first character is next. */
            if (next == NULL) matchFail(rm, "corrupted pointers");
            int nextch = opOf(next) == KO_RE_EXACTLY ? (unsigned char)*textOf(next) : 0;
            size_t min = op == KO_RE_STAR ? 0 : 1;
            const char *save = rm->input;
            size_t n = repeatCount(rm, operandOf(scan));
            for (;;) {
                if (n < min) return 0;
                rm->input = save + n;
                if (nextch == 0 || (unsigned char)*rm->input == nextch) {
                    if (matchFrom(rm, next)) return 1;
                }
                if (n == 0) return 0;
                n--;
            }
        }
        case KO_RE_END: return 1;
        default:
            if (op > KO_RE_OPEN && op < KO_RE_OPEN + KO_REGEXP_NSUB) {
                const char *save = rm->input;
                if (!matchFrom(rm, next)) return 0;
                int no = op - KO_RE_OPEN;
                if (rm->rec->start[no] == NULL) rm->rec->start[no] = save;
                return 1;
            }
            if (op > KO_RE_CLOSE && op < KO_RE_CLOSE + KO_REGEXP_NSUB) {
                const char *save = rm->input;
                if (!matchFrom(rm, next)) return 0;
                int no = op - KO_RE_CLOSE;
                if (rm->rec->end[no] == NULL) rm->rec->end[no] = save;
                return 1;
            }
            matchFail(rm, "memory corruption");
        }
        scan = next;
    }
    matchFail(rm, "corrupted pointers");
}

/* One level of the recursion, bounded so that no pattern or subject can run
 * the stack out (a deeper match throws), and the place where failures are
 * remembered. */
int matchFrom(Matcher *rm, const Node *prog) {
    if (rm->depth >= KO_REGEXP_MAX_DEPTH) matchFail(rm, "regexp recursion too deep");
    if (rm->failed == NULL && !rm->memoRefused && rm->steps++ >= limits.memoAfter) startMemo(rm);
    size_t bit = (size_t)-1;
    if (rm->failed != NULL) {
        uintptr_t off = (uintptr_t)prog - (uintptr_t)rm->program;
        size_t pos = (size_t)(rm->input - rm->bol);
        if (off < rm->size && rm->nodeNo[off] != kNoNode && pos < rm->positions) {
            bit = rm->nodeNo[off] * rm->positions + pos;
            if (rm->failed[bit >> 3] & (1u << (bit & 7))) return 0;
        }
    } else if (++rm->attemptSteps > limits.maxSteps) {
        matchFail(rm, "regexp too complex");
    }
    rm->depth++;
    int r = matchNodes(rm, prog);
    rm->depth--;
    if (r == 0 && bit != (size_t)-1) rm->failed[bit >> 3] |= (unsigned char)(1u << (bit & 7));
    return r;
}

/* One attempt at position s. */
int attempt(Matcher *rm, const char *s) {
    koRegexpMatch *rec = rm->rec;
    for (int i = 0; i < KO_REGEXP_NSUB; i++) rec->start[i] = rec->end[i] = NULL;
    rm->input = s;
    rm->depth = 0;
    rm->attemptSteps = 0;
    if (!matchFrom(rm, rm->program + 1)) return 0;
    rec->start[0] = s;
    rec->end[0] = rm->input;
    return 1;
}

/* The attempts of one search, in the order the shortcuts allow. */
int search(Matcher *rm, const koRegexp *prog, const char *subject) {
    if (prog->anchored) return attempt(rm, subject);
    const char *s = subject;
    if (prog->startChar != 0) {
        while ((s = strchr(s, prog->startChar)) != NULL) {
            if (attempt(rm, s)) return 1;
            s++;
        }
        return 0;
    }
    do {
        if (attempt(rm, s)) return 1;
    } while (*s++ != '\0');
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Interface                                                                */
/* ------------------------------------------------------------------------ */

extern "C" koRegexp *koRegexpCompile(const char *pattern) {
    if (pattern == NULL) fail("NULL argument");
    int flags;
    Compiler state;
    Compiler *rc = &state;

    /* First pass: count. */
    rc->parse = (const unsigned char *)pattern;
    rc->groups = 1;
    rc->counting = true;
    rc->size = 0;
    rc->code = rc->end = NULL;
    countBytes(rc, 1); /* the magic byte */
    parseExpression(rc, false, &flags);

    /* Second pass: emit. The pass cannot fail where the first did not. */
    koRegexp *r = (koRegexp *)koMalloc((int)(sizeof(koRegexp) + (size_t)rc->size), "koRegexpT");
    r->size = (int)rc->size;
    r->program = (unsigned char *)(r + 1);
    rc->parse = (const unsigned char *)pattern;
    rc->groups = 1;
    rc->counting = false;
    rc->code = r->program;
    rc->end = r->program + rc->size;
    emitByte(rc, KO_REGEXP_MAGIC);
    parseExpression(rc, false, &flags);

    /* Shortcuts for the matcher, from the only top-level alternative. */
    r->startChar = 0;
    r->anchored = 0;
    r->required = NULL;
    r->requiredLen = 0;
    const Node *scan = r->program + 1; /* first BRANCH */
    const Node *after = nextNode(scan);
    if (after != NULL && opOf(after) == KO_RE_END) {
        scan = operandOf(scan);
        if (opOf(scan) == KO_RE_EXACTLY) r->startChar = (unsigned char)*textOf(scan);
        else if (opOf(scan) == KO_RE_BOL) r->anchored = 1;
        /* A pattern starting with a repetition would make every attempt
         * costly: a literal that every match must contain rejects hopeless
         * subjects first. The later of two equally long ones is taken. */
        if (flags & SPSTART) {
            const char *longest = NULL;
            size_t len = 0;
            for (; scan != NULL; scan = nextNode(scan)) {
                if (opOf(scan) == KO_RE_EXACTLY && strlen(textOf(scan)) >= len) {
                    longest = textOf(scan);
                    len = strlen(longest);
                }
            }
            r->required = longest;
            r->requiredLen = (int)len;
        }
    }
    return r;
}

extern "C" int koRegexpExec(const koRegexp *prog, koRegexpMatch *match, const char *subject) {
    if (prog == NULL || subject == NULL || match == NULL) fail("NULL parameter");
    if (prog->program == NULL || prog->program[0] != KO_REGEXP_MAGIC) fail("corrupted program");

    /* The required literal is zero-terminated in the program. */
    if (prog->required != NULL && strstr(subject, prog->required) == NULL) return 0;

    Matcher rm;
    memset(&rm, 0, sizeof rm);
    rm.bol = subject;
    rm.rec = match;
    rm.program = prog->program;
    rm.size = prog->size > 0 ? (size_t)prog->size : 0;
    int r = search(&rm, prog, subject);
    releaseMemo(&rm);
    return r;
}

extern "C" void koRegexpFree(koRegexp *prog) {
    if (prog) koFree(prog);
}

extern "C" int koRegexpSubmatch(const koRegexpMatch *match, int group, char *dest, size_t size) {
    const char *s = NULL, *e = NULL;
    if (match != NULL && group >= 0 && group < KO_REGEXP_NSUB) {
        s = match->start[group];
        e = match->end[group];
    }
    if (s == NULL || e == NULL || e <= s) {
        if (dest != NULL && size > 0) dest[0] = '\0';
        return 0;
    }
    size_t len = (size_t)(e - s);
    if (dest == NULL || size == 0) return -1;
    int result = 1;
    if (len > size - 1) {
        len = size - 1;
        result = -1;
    }
    memcpy(dest, s, len);
    dest[len] = '\0';
    return result;
}

/* ------------------------------------------------------------------------ */
/* Debugging                                                                */
/* ------------------------------------------------------------------------ */

namespace {

const char *opName(int op, char *buf, size_t size) {
    static const char *const names[] = {"END",    "BOL",  "EOL",     "ANY",     "ANYOF", "ANYBUT",
                                        "BRANCH", "BACK", "EXACTLY", "NOTHING", "STAR",  "PLUS"};
    if (op >= 0 && op <= KO_RE_PLUS) return names[op];
    if (op > KO_RE_OPEN && op < KO_RE_OPEN + KO_REGEXP_NSUB) {
        snprintf(buf, size, "OPEN%d", op - KO_RE_OPEN);
        return buf;
    }
    if (op > KO_RE_CLOSE && op < KO_RE_CLOSE + KO_REGEXP_NSUB) {
        snprintf(buf, size, "CLOSE%d", op - KO_RE_CLOSE);
        return buf;
    }
    return NULL;
}

void dumpString(koStrBuf *out, const char *s) {
    koStrBufAppendChar(out, '"');
    for (; *s != '\0'; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            koStrBufAppendChar(out, '\\');
            koStrBufAppendChar(out, c);
        } else if (c >= 32 && c < 127) {
            koStrBufAppendChar(out, c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            koStrBufAppend(out, hex);
        }
    }
    koStrBufAppendChar(out, '"');
}

}  // namespace

extern "C" void koRegexpDump(const koRegexp *prog, koStrBuf *out) {
    if (prog == NULL || prog->program == NULL || prog->size < 1 ||
        prog->program[0] != KO_REGEXP_MAGIC) {
        koStrBufAppend(out, "corrupted program\n");
        return;
    }
    const Node *base = prog->program;
    const Node *end = base + prog->size;
    char line[64], name[16];
    for (const Node *p = end - base > 3 ? base + 1 : NULL; p != NULL; p = followingNode(p, end)) {
        int op = opOf(p);
        long at = (long)(p - base);
        const char *n = opName(op, name, sizeof name);
        if (n == NULL) {
            snprintf(line, sizeof line, "%ld: ?%d\n", at, op);
            koStrBufAppend(out, line);
            return;
        }
        snprintf(line, sizeof line, "%ld: %s", at, n);
        koStrBufAppend(out, line);
        if (op == KO_RE_EXACTLY || op == KO_RE_ANYOF || op == KO_RE_ANYBUT) {
            koStrBufAppendChar(out, ' ');
            if (memchr(p + 3, 0, (size_t)(end - (p + 3))) == NULL) {
                koStrBufAppend(out, "(unterminated)\n");
                return;
            }
            dumpString(out, textOf(p));
        } else if (op == KO_RE_BRANCH || op == KO_RE_STAR || op == KO_RE_PLUS) {
            snprintf(line, sizeof line, " @%ld", at + 3);
            koStrBufAppend(out, line);
        }
        const Node *next = nextNode(p);
        if (next == NULL) snprintf(line, sizeof line, " next -\n");
        else snprintf(line, sizeof line, " next %ld\n", (long)(next - base));
        koStrBufAppend(out, line);
    }
}

/* ------------------------------------------------------------------------ */
/* Internal                                                                 */
/* ------------------------------------------------------------------------ */

extern "C" void koRegexpSetLimits(long memoAfter, long memoBytes, long maxSteps) {
    limits.memoAfter = memoAfter >= 0 ? memoAfter : kDefaultLimits.memoAfter;
    limits.memoBytes = memoBytes >= 0 ? memoBytes : kDefaultLimits.memoBytes;
    limits.maxSteps = maxSteps >= 0 ? maxSteps : kDefaultLimits.maxSteps;
}
