/* Regular expressions: a two-pass compiler from a pattern to a byte program of
 * linked nodes, and a backtracking matcher with up to nine groups. */
#include "kolib/regexp.h"

#include <stdlib.h>
#include <string.h>

#include "kolib/error.h"
#include "kolib/memory.h"

namespace {

/* ------------------------------------------------------------------------ */
/* Program layout                                                           */
/* ------------------------------------------------------------------------ */

typedef unsigned char Node;

inline int opOf(const Node *p) { return p[0]; }
inline int nextOffset(const Node *p) { return (p[1] << 8) | p[2]; }
inline Node *operandOf(Node *p) { return p + 3; }
inline const Node *operandOf(const Node *p) { return p + 3; }
inline const char *textOf(const Node *p) { return (const char *)(p + 3); }

/* The node after p, or NULL when p has no next node. */
inline const Node *nextNode(const Node *p) {
    int off = nextOffset(p);
    if (off == 0) return NULL;
    return opOf(p) == KO_RE_BACK ? p - off : p + off;
}
inline Node *nextNode(Node *p) { return (Node *)nextNode((const Node *)p); }

/* Parse flags passed upwards. */
enum { WORST = 0, HASWIDTH = 1, SIMPLE = 2, SPSTART = 4 };

[[noreturn]] void fail(const char *text) {
    koErrRaise(KO_ERR_RUNTIME, "koRegexp", 0, text);
}

inline bool isMeta(int c) {
    return c == '^' || c == '$' || c == '.' || c == '[' || c == '(' || c == ')' || c == '|' ||
           c == '?' || c == '+' || c == '*' || c == '\\';
}
inline bool isRepeat(int c) { return c == '*' || c == '+' || c == '?'; }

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
};
Compiler rc;
Node dummy[3];

void countBytes(long n) {
    rc.size += n;
    if (rc.size >= KO_REGEXP_MAX_SIZE) fail("regexp too big");
}

/* Room for n more bytes in the second pass; both passes parse alike, so this
 * only guards against a size miscount. */
void reserve(long n) {
    if (rc.end - rc.code < n) fail("regexp too big");
}

Node *emitNode(int op) {
    if (rc.counting) {
        countBytes(3);
        return dummy;
    }
    reserve(3);
    Node *p = rc.code;
    p[0] = (Node)op;
    p[1] = p[2] = 0;
    rc.code += 3;
    return p;
}

void emitByte(int b) {
    if (rc.counting) {
        countBytes(1);
        return;
    }
    reserve(1);
    *rc.code++ = (Node)b;
}

/* Inserts a node with opcode op in front of the operand at opnd (which runs to
 * the current emit position), moving the operand up. */
void insertNode(int op, Node *opnd) {
    if (rc.counting) {
        countBytes(3);
        return;
    }
    reserve(3);
    memmove(opnd + 3, opnd, (size_t)(rc.code - opnd));
    rc.code += 3;
    opnd[0] = (Node)op;
    opnd[1] = opnd[2] = 0;
}

/* Sets the next pointer of the last node of the chain at p to val. */
void linkTail(Node *p, Node *val) {
    if (p == dummy) return;
    Node *scan = p;
    for (Node *t; (t = nextNode(scan)) != NULL;) scan = t;
    long off = opOf(scan) == KO_RE_BACK ? scan - val : val - scan;
    scan[1] = (Node)((off >> 8) & 0xff);
    scan[2] = (Node)(off & 0xff);
}

/* linkTail on the operand of a BRANCH; nothing for other nodes. */
void linkOperandTail(Node *p, Node *val) {
    if (p == dummy || opOf(p) != KO_RE_BRANCH) return;
    linkTail(operandOf(p), val);
}

Node *parseExpression(bool paren, int *flagp);

/* Atom: the smallest thing a repetition applies to. */
Node *parseAtom(int *flagp) {
    Node *ret;
    *flagp = WORST;
    int c = *rc.parse++;
    switch (c) {
    case '^': ret = emitNode(KO_RE_BOL); break;
    case '$': ret = emitNode(KO_RE_EOL); break;
    case '.':
        ret = emitNode(KO_RE_ANY);
        *flagp |= HASWIDTH | SIMPLE;
        break;
    case '[': {
        if (*rc.parse == '^') {
            ret = emitNode(KO_RE_ANYBUT);
            rc.parse++;
        } else {
            ret = emitNode(KO_RE_ANYOF);
        }
        if (*rc.parse == ']' || *rc.parse == '-') emitByte(*rc.parse++);
        while (*rc.parse != '\0' && *rc.parse != ']') {
            if (*rc.parse == '-') {
                rc.parse++;
                if (*rc.parse == ']' || *rc.parse == '\0') {
                    emitByte('-');
                } else {
                    /* The range start is already a member; add the rest. */
                    int from = rc.parse[-2] + 1;
                    int to = *rc.parse;
                    if (from > to + 1) fail("invalid [] range");
                    for (; from <= to; from++) emitByte(from);
                    rc.parse++;
                }
            } else {
                emitByte(*rc.parse++);
            }
        }
        emitByte('\0');
        if (*rc.parse != ']') fail("unmatched []");
        rc.parse++;
        *flagp |= HASWIDTH | SIMPLE;
        break;
    }
    case '(': {
        int flags;
        ret = parseExpression(true, &flags);
        *flagp |= flags & (HASWIDTH | SPSTART);
        break;
    }
    case '\0':
    case '|':
    case ')':
        fail("internal urp"); /* the callers never let this happen */
    case '?':
    case '+':
    case '*': fail("?+* follows nothing");
    case '\\':
        if (*rc.parse == '\0') fail("trailing \\");
        ret = emitNode(KO_RE_EXACTLY);
        emitByte(*rc.parse++);
        emitByte('\0');
        *flagp |= HASWIDTH | SIMPLE;
        break;
    default: {
        /* A run of ordinary characters is one literal; a repetition behind a
         * run of two or more applies to its last character alone. */
        rc.parse--;
        size_t len = 0;
        while (rc.parse[len] != '\0' && !isMeta(rc.parse[len])) len++;
        if (len == 0) fail("internal disaster");
        if (len > 1 && isRepeat(rc.parse[len])) len--;
        *flagp |= HASWIDTH;
        if (len == 1) *flagp |= SIMPLE;
        ret = emitNode(KO_RE_EXACTLY);
        while (len-- > 0) emitByte(*rc.parse++);
        emitByte('\0');
        break;
    }
    }
    return ret;
}

/* Piece: an atom and an optional *, + or ?. Single-character atoms use the
 * counting STAR and PLUS nodes; others are built from BRANCH and BACK. */
Node *parsePiece(int *flagp) {
    int flags;
    Node *ret = parseAtom(&flags);
    int op = *rc.parse;
    if (!isRepeat(op)) {
        *flagp = flags;
        return ret;
    }
    if (!(flags & HASWIDTH) && op != '?') fail("*+ operand could be empty");
    *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (op == '*' && (flags & SIMPLE)) {
        insertNode(KO_RE_STAR, ret);
    } else if (op == '*') {
        /* Either x followed by a jump back to try again, or nothing. */
        insertNode(KO_RE_BRANCH, ret);
        linkOperandTail(ret, emitNode(KO_RE_BACK));
        linkOperandTail(ret, ret);
        linkTail(ret, emitNode(KO_RE_BRANCH));
        linkTail(ret, emitNode(KO_RE_NOTHING));
    } else if (op == '+' && (flags & SIMPLE)) {
        insertNode(KO_RE_PLUS, ret);
    } else if (op == '+') {
        /* x, then either a jump back to x or nothing. */
        Node *next = emitNode(KO_RE_BRANCH);
        linkTail(ret, next);
        linkTail(emitNode(KO_RE_BACK), ret);
        linkTail(next, emitNode(KO_RE_BRANCH));
        linkTail(ret, emitNode(KO_RE_NOTHING));
    } else {
        /* Either x or nothing; both lead on to what follows. */
        insertNode(KO_RE_BRANCH, ret);
        linkTail(ret, emitNode(KO_RE_BRANCH));
        Node *next = emitNode(KO_RE_NOTHING);
        linkTail(ret, next);
        linkOperandTail(ret, next);
    }
    rc.parse++;
    if (isRepeat(*rc.parse)) fail("nested *?+");
    return ret;
}

/* Alternative: a BRANCH node followed by a chain of pieces. */
Node *parseBranch(int *flagp) {
    *flagp = WORST;
    Node *ret = emitNode(KO_RE_BRANCH);
    Node *chain = NULL;
    while (*rc.parse != '\0' && *rc.parse != '|' && *rc.parse != ')') {
        int flags;
        Node *latest = parsePiece(&flags);
        *flagp |= flags & HASWIDTH;
        if (chain == NULL) *flagp |= flags & SPSTART;
        else linkTail(chain, latest);
        chain = latest;
    }
    if (chain == NULL) emitNode(KO_RE_NOTHING);
    return ret;
}

/* Expression: the top level or the inside of a group; alternatives joined by
 * the vertical bar, all ending at one CLOSE (or END) node. */
Node *parseExpression(bool paren, int *flagp) {
    *flagp = HASWIDTH;
    Node *ret = NULL;
    int group = 0;
    if (paren) {
        if (rc.groups >= KO_REGEXP_NSUB) fail("too many ()");
        group = rc.groups++;
        ret = emitNode(KO_RE_OPEN + group);
    }
    int flags;
    Node *br = parseBranch(&flags);
    if (ret) linkTail(ret, br);
    else ret = br;
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
    while (*rc.parse == '|') {
        rc.parse++;
        br = parseBranch(&flags);
        linkTail(ret, br);
        if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
    }
    Node *ender = emitNode(paren ? KO_RE_CLOSE + group : KO_RE_END);
    linkTail(ret, ender);
    /* Every alternative ends at the closing node. */
    for (br = ret; br != NULL && br != dummy; br = nextNode(br)) linkOperandTail(br, ender);

    if (paren) {
        if (*rc.parse != ')') fail("unmatched ()");
        rc.parse++;
    } else if (*rc.parse != '\0') {
        fail(*rc.parse == ')' ? "unmatched ()" : "junk on end");
    }
    return ret;
}

/* ------------------------------------------------------------------------ */
/* Matcher                                                                  */
/* ------------------------------------------------------------------------ */

/* Working state of one koRegexpExec. */
struct Matcher {
    const char *input;   /* current position */
    const char *bol;     /* start of the subject, for BOL */
    koRegexpMatch *rec;  /* the record being filled */
    int depth;           /* recursion depth of matchFrom() */
};
Matcher rm;

/* How often the one-character node p matches in a row from the input;
 * advances the input past them. */
size_t repeatCount(const Node *p) {
    const char *scan = rm.input;
    const char *set = textOf(p);
    switch (opOf(p)) {
    case KO_RE_ANY: scan += strlen(scan); break;
    case KO_RE_EXACTLY:
        /* Only a one-character literal can repeat; an empty one would let the
         * count run past the subject's end. */
        if (set[0] == '\0' || set[1] != '\0') fail("internal foulup");
        while (*scan == *set) scan++;
        break;
    case KO_RE_ANYOF:
        while (*scan != '\0' && strchr(set, *scan) != NULL) scan++;
        break;
    case KO_RE_ANYBUT:
        while (*scan != '\0' && strchr(set, *scan) == NULL) scan++;
        break;
    default: fail("internal foulup");
    }
    size_t n = (size_t)(scan - rm.input);
    rm.input = scan;
    return n;
}

int matchFrom(const Node *prog);

/* Runs the program from node scan. Simple nodes are walked in a loop; the
 * recursion (guarded by matchFrom()) is for alternatives, repetitions and the
 * groups, which record their positions once the rest has matched. */
int matchNodes(const Node *scan) {
    while (scan != NULL) {
        const Node *next = nextNode(scan);
        int op = opOf(scan);
        switch (op) {
        case KO_RE_BOL:
            if (rm.input != rm.bol) return 0;
            break;
        case KO_RE_EOL:
            if (*rm.input != '\0') return 0;
            break;
        case KO_RE_ANY:
            if (*rm.input == '\0') return 0;
            rm.input++;
            break;
        case KO_RE_EXACTLY: {
            const char *lit = textOf(scan);
            if (*lit != *rm.input) return 0;
            size_t len = strlen(lit);
            if (len > 1 && strncmp(lit, rm.input, len) != 0) return 0;
            rm.input += len;
            break;
        }
        case KO_RE_ANYOF:
            if (*rm.input == '\0' || strchr(textOf(scan), *rm.input) == NULL) return 0;
            rm.input++;
            break;
        case KO_RE_ANYBUT:
            if (*rm.input == '\0' || strchr(textOf(scan), *rm.input) != NULL) return 0;
            rm.input++;
            break;
        case KO_RE_NOTHING:
        case KO_RE_BACK: break;
        case KO_RE_BRANCH: {
            if (next == NULL || opOf(next) != KO_RE_BRANCH) {
                next = operandOf(scan); /* one alternative: no backtracking */
                break;
            }
            do {
                const char *save = rm.input;
                if (matchFrom(operandOf(scan))) return 1;
                rm.input = save;
                scan = nextNode(scan);
            } while (scan != NULL && opOf(scan) == KO_RE_BRANCH);
            return 0;
        }
        case KO_RE_STAR:
        case KO_RE_PLUS: {
            /* Count greedily, then give back one character at a time; when a
             * literal follows, only try where its first character is next. */
            if (next == NULL) fail("corrupted pointers");
            int nextch = opOf(next) == KO_RE_EXACTLY ? (unsigned char)*textOf(next) : 0;
            size_t min = op == KO_RE_STAR ? 0 : 1;
            const char *save = rm.input;
            size_t n = repeatCount(operandOf(scan));
            for (;;) {
                if (n < min) return 0;
                rm.input = save + n;
                if (nextch == 0 || (unsigned char)*rm.input == nextch) {
                    if (matchFrom(next)) return 1;
                }
                if (n == 0) return 0;
                n--;
            }
        }
        case KO_RE_END: return 1;
        default:
            if (op > KO_RE_OPEN && op < KO_RE_OPEN + KO_REGEXP_NSUB) {
                const char *save = rm.input;
                if (!matchFrom(next)) return 0;
                int no = op - KO_RE_OPEN;
                if (rm.rec->start[no] == NULL) rm.rec->start[no] = save;
                return 1;
            }
            if (op > KO_RE_CLOSE && op < KO_RE_CLOSE + KO_REGEXP_NSUB) {
                const char *save = rm.input;
                if (!matchFrom(next)) return 0;
                int no = op - KO_RE_CLOSE;
                if (rm.rec->end[no] == NULL) rm.rec->end[no] = save;
                return 1;
            }
            fail("memory corruption");
        }
        scan = next;
    }
    fail("corrupted pointers");
}

/* One level of the recursion, bounded so that no pattern or subject can run
 * the stack out: a deeper match throws. */
int matchFrom(const Node *prog) {
    if (rm.depth >= KO_REGEXP_MAX_DEPTH) fail("regexp recursion too deep");
    rm.depth++;
    int r = matchNodes(prog);
    rm.depth--;
    return r;
}

/* One attempt at position s. */
int attempt(const koRegexp *prog, const char *s) {
    koRegexpMatch *rec = rm.rec;
    for (int i = 0; i < KO_REGEXP_NSUB; i++) rec->start[i] = rec->end[i] = NULL;
    rm.input = s;
    rm.depth = 0;
    if (!matchFrom(prog->program + 1)) return 0;
    rec->start[0] = s;
    rec->end[0] = rm.input;
    return 1;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Interface                                                                */
/* ------------------------------------------------------------------------ */

extern "C" koRegexp *koRegexpCompile(const char *pattern) {
    if (pattern == NULL) fail("NULL argument");
    int flags;

    /* First pass: count. */
    rc.parse = (const unsigned char *)pattern;
    rc.groups = 1;
    rc.counting = true;
    rc.size = 0;
    rc.code = rc.end = NULL;
    countBytes(1); /* the magic byte */
    parseExpression(false, &flags);

    /* Second pass: emit. The pass cannot fail where the first did not. */
    koRegexp *r = (koRegexp *)koMalloc((int)(sizeof(koRegexp) + (size_t)rc.size), "koRegexpT");
    r->size = (int)rc.size;
    r->program = (unsigned char *)(r + 1);
    rc.parse = (const unsigned char *)pattern;
    rc.groups = 1;
    rc.counting = false;
    rc.code = r->program;
    rc.end = r->program + rc.size;
    emitByte(KO_REGEXP_MAGIC);
    parseExpression(false, &flags);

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

    rm.bol = subject;
    rm.rec = match;
    if (prog->anchored) return attempt(prog, subject);
    const char *s = subject;
    if (prog->startChar != 0) {
        while ((s = strchr(s, prog->startChar)) != NULL) {
            if (attempt(prog, s)) return 1;
            s++;
        }
        return 0;
    }
    do {
        if (attempt(prog, s)) return 1;
    } while (*s++ != '\0');
    return 0;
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
