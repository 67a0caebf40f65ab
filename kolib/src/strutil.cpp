/* String utilities: null-aware comparison, case folding, bounded copies,
 * trimming, tokens, wildcards, list search, unquoting and the environment. */
#include "kolib/strings.h"

#include <string.h>

#include "platform/platform.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Upper-case fold of a signed byte: only a-z change. */
int foldUpper(signed char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

int foldLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

/* The value buffer of koGetEnv. */
char envBuffer[KO_GETENV_BUFSIZE];

}  // namespace

extern "C" {

/* ---- copying and case ---- */

char *koStrCopyN(char *dst, const char *src, int n) {
    if (dst == NULL || n < 1) return dst;
    if (src == NULL) src = "";
    size_t limit = (size_t)n - 1;
    size_t i = 0;
    for (; i < limit && src[i] != '\0'; i++) dst[i] = src[i];
    memset(dst + i, 0, (size_t)n - i);
    return dst;
}

char *koStrLower(char *s) {
    if (s == NULL) return NULL;
    for (char *p = s; *p; p++) *p = (char)foldLower((unsigned char)*p);
    return s;
}

char *koStrUpper(char *s) {
    if (s == NULL) return NULL;
    koSys.strUpper(s);
    return s;
}

void koStrReverse(char *s) {
    if (s == NULL) return;
    size_t n = strlen(s);
    for (size_t i = 0, j = n; i + 1 < j; i++, j--) {
        char t = s[i];
        s[i] = s[j - 1];
        s[j - 1] = t;
    }
}

/* ---- comparison ---- */

int koStrNCaseCmp(const char *a, const char *b, int n) {
    if (a == b) return 0;
    if (a == NULL) return -1;
    if (b == NULL) return 1;
    int i = 0;
    for (; i < n; i++) {
        if (a[i] == '\0' || b[i] == '\0') break;
        int ca = foldUpper((signed char)a[i]);
        int cb = foldUpper((signed char)b[i]);
        if (ca != cb) return ca - cb;
    }
    if (i >= n) return 0;
    if (a[i] != '\0') return 1;
    if (b[i] != '\0') return -1;
    return 0;
}

int koStrEqual(const char *a, const char *b) {
    if (a == b) return 1;
    if (a == NULL || b == NULL) return 0;
    return strcmp(a, b) == 0;
}

int koStrCaseEqual(const char *a, const char *b) {
    if (a == b) return 1;
    if (a == NULL || b == NULL) return 0;
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    for (;; p++, q++) {
        if (foldLower(*p) != foldLower(*q)) return 0;
        if (*p == '\0') return 1;
    }
}

int koStrListFind(const char *word, const char *const *list, int count) {
    if (word == NULL || list == NULL || count <= 0) return -1;
    size_t len = strlen(word);
    /* koStrNCaseCmp takes an int count; a word longer than that abbreviates
     * nothing it does not also equal. */
    int n = len > 0x7fffffff ? 0x7fffffff : (int)len;
    int matches = 0;
    int found = -1;
    for (int i = 0; i < count && list[i] != NULL; i++) {
        if (koStrCaseEqual(list[i], word)) return i;
        if (koStrNCaseCmp(list[i], word, n) == 0) {
            matches++;
            found = i;
        }
    }
    if (matches == 0) return -1;
    return matches == 1 ? found : -2;
}

/* ---- searching ---- */

char *koStrSkipSpace(const char *s) {
    if (s == NULL) return NULL;
    while (isSpace(*s)) s++;
    return (char *)s;
}

char *koStrPBrk(const char *s, const char *set) {
    if (s == NULL || set == NULL) return NULL;
    return (char *)strpbrk(s, set);
}

char *koStrChr(const char *s, int c) {
    if (s == NULL) return NULL;
    return (char *)strchr(s, (char)c);
}

/* ---- wildcards ----
 * '*' matches any run, '?' one character. Matching is iterative: on a
 * mismatch only the most recent star needs to take one more character, so
 * the work is bounded by pattern length x string length and no pattern can
 * exhaust the stack. */

int koStrMatch(const char *pattern, const char *s) {
    if (pattern == NULL || s == NULL) return pattern == NULL && s == NULL;
    const char *starP = NULL; /* pattern position after the last star */
    const char *starS = NULL; /* where that star's run ends for now */
    for (;;) {
        if (*pattern == '*') {
            while (*pattern == '*') pattern++;
            if (*pattern == '\0') return 1;
            starP = pattern;
            starS = s;
            continue;
        }
        if (*pattern == '\0' && *s == '\0') return 1;
        if (*s != '\0' && *pattern != '\0' && (*pattern == '?' || *pattern == *s)) {
            pattern++;
            s++;
            continue;
        }
        /* Mismatch: let the last star swallow one more character. */
        if (starP == NULL || *starS == '\0') return 0;
        starS++;
        pattern = starP;
        s = starS;
    }
}

int koStrCaseMatch(const char *pattern, const char *s) {
    char *p = koStrUpper(koStrDup(pattern));
    char *t = koStrUpper(koStrDup(s));
    int r = koStrMatch(p, t);
    koStrFree(p);
    koStrFree(t);
    return r;
}

/* ---- tokens and trimming ---- */

char *koStrToken(const char *text, char *out, int size, const char *delims) {
    if (text == NULL) return NULL;
    if (delims == NULL) delims = "";
    if (out != NULL && size > 0) out[0] = '\0';
    text += strspn(text, delims);
    if (*text == '\0') return NULL;
    size_t stored = 0;
    size_t limit = (out != NULL && size > 0) ? (size_t)size - 1 : 0;
    while (*text != '\0' && strchr(delims, *text) == NULL) {
        if (stored < limit) out[stored++] = *text;
        text++;
    }
    if (out != NULL && size > 0) out[stored] = '\0';
    return (char *)text;
}

char *koStrTrim(char *s) {
    if (s == NULL) return NULL;
    size_t n = strlen(s);
    while (n > 0 && isSpace(s[n - 1])) n--;
    s[n] = '\0';
    return koStrSkipSpace(s);
}

char *koStrTrimDup(const char *s) {
    if (s == NULL) return NULL;
    const char *b = koStrSkipSpace(s);
    size_t n = strlen(b);
    while (n > 0 && isSpace(b[n - 1])) n--;
    if (n > 0x7ffffffe) n = 0x7ffffffe; /* cannot happen below 2 GB of text */
    char *r = koStrAlloc((int)n + 1);
    memcpy(r, b, n);
    r[n] = '\0';
    return r;
}

/* ---- environment ---- */

char *koGetEnv(const char *name) {
    envBuffer[0] = '\0';
    if (name == NULL) return NULL;
    if (koSys.getEnv(name, envBuffer, sizeof envBuffer) == 0) return NULL;
    return envBuffer;
}

/* ---- unquoting ---- */

char *koStrUnquote(const char *text, char *out, int size, int open, int close) {
    if (text == NULL || out == NULL || size <= 0) return NULL;
    const char *p = text;
    int q = 0; /* closing character; 0: the string runs to the end */
    if (open != 0) {
        const char *o = strchr(p, (char)open);
        p = o != NULL ? o + 1 : p + strlen(p);
        q = (char)open;
    } else if (close != 0) {
        q = (char)close;
    } else if (*p == '"' || *p == '\'') {
        q = *p++;
    }
    size_t steps = 0;
    size_t limit = (size_t)size - 1;
    size_t w = 0;
    while (steps < limit) {
        char c = *p;
        if (q != 0 && c == (char)q) {
            out[w] = '\0';
            return (char *)p + 1;
        }
        if (c == '\0') break;
        p++;
        if (c == '\\') {
            char e = *p;
            if (e == '\0') break; /* a trailing backslash ends the string */
            p++;
            switch (e) {
            case '\n': break; /* line continuation: nothing written */
            case 'n': out[w++] = '\n'; break;
            case 't': out[w++] = '\t'; break;
            case 'v': out[w++] = '\v'; break;
            case 'b': out[w++] = '\b'; break;
            case 'r': out[w++] = '\r'; break;
            case 'f': out[w++] = '\f'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int k = 1; k < 3 && *p >= '0' && *p <= '7'; k++) {
                        int next = v * 8 + (*p - '0');
                        if (next > 255) break;
                        v = next;
                        p++;
                    }
                    out[w++] = (char)v;
                } else {
                    out[w++] = e;
                }
            }
        } else {
            out[w++] = c;
        }
        steps++;
    }
    out[w] = '\0';
    if (steps >= limit) return (char *)p;
    /* End of text: an expected closing character is missing. */
    return q != 0 ? NULL : (char *)p;
}

}  // extern "C"
