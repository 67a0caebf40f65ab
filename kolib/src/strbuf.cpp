/* String buffers: growable texts, the quoted-word writer and reader, and the
 * two-buffer join. */
#include "kolib/strbuf.h"

#include <string.h>

#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/strings.h"
#include "strstore_int.h"

namespace {

/* The largest capacity a buffer can have: its text of capacity + 1 bytes is
 * a store string, allocated with its size byte under an int byte count. */
const int kMaxCapacity = 0x7ffffffd;

/* Makes room for L characters; L beyond kMaxCapacity cannot be held. */
void ensure(koStrBuf *buf, size_t L) {
    if (L <= (size_t)buf->capacity) return;
    if (L > (size_t)kMaxCapacity) koStrTooLong();
    koStrBufGrow(buf, (int)L);
}

bool inSet(char c, const char *set) {
    return c != '\0' && strchr(set, c) != NULL;
}

/* The two buffers of koStrJoin. */
struct JoinState {
    koStrBuf *joinA;
    koStrBuf *joinB;
};
JoinState join;

/* Exit routine of the join buffers: releases one and forgets it, so that a
 * koStrJoin after the exit handlers have run starts afresh. */
void joinRelease(void *arg) {
    koStrBuf *buf = (koStrBuf *)arg;
    if (buf == join.joinA) join.joinA = NULL;
    if (buf == join.joinB) join.joinB = NULL;
    koStrBufFree(buf);
}

koStrBuf *joinBuffer() {
    koStrBuf *buf = koStrBufNew(256);
    koOnExitSetOrder(joinRelease, 90);
    koExitHandlerAdd(joinRelease, buf);
    return buf;
}

}  // namespace

extern "C" {

koStrBuf *koStrBufNew(int capacity) {
    if (capacity < 0) capacity = 0;
    if (capacity > kMaxCapacity) capacity = kMaxCapacity;
    koStrBuf *buf = (koStrBuf *)koMemFlAlloc((int)sizeof(koStrBuf), "koStrBuf");
    buf->capacity = capacity;
    buf->length = 0;
    buf->text = koStrAlloc(capacity + 1);
    buf->text[0] = '\0';
    return buf;
}

void koStrBufFree(koStrBuf *buf) {
    if (buf == NULL) return;
    koStrFree(buf->text);
    koMemFlFree(buf, (int)sizeof(koStrBuf));
}

char *koStrBufText(koStrBuf *buf) {
    return buf->text;
}

void koStrBufClear(koStrBuf *buf) {
    buf->length = 0;
    buf->text[0] = '\0';
}

void koStrBufGrow(koStrBuf *buf, int needed) {
    if (needed < buf->length) needed = buf->length;
    int capacity = needed > kMaxCapacity / 2 ? kMaxCapacity : 2 * needed;
    char *text = koStrAlloc(capacity + 1);
    memcpy(text, buf->text, (size_t)buf->length + 1);
    koStrFree(buf->text);
    buf->text = text;
    buf->capacity = capacity;
}

void koStrBufAppend(koStrBuf *buf, const char *s) {
    size_t n = strlen(s);
    size_t L = (size_t)buf->length + n;
    if (L > (size_t)buf->capacity) {
        /* s may lie in the text that growing releases. */
        const char *old = buf->text;
        bool inside = s >= old && s <= old + buf->length;
        size_t offset = inside ? (size_t)(s - old) : 0;
        ensure(buf, L);
        if (inside) s = buf->text + offset;
    }
    memmove(buf->text + buf->length, s, n + 1); /* s may overlap the end */
    buf->length = (int)L;
}

void koStrBufAppendChar(koStrBuf *buf, int c) {
    size_t L = (size_t)buf->length + 1;
    ensure(buf, L);
    buf->text[buf->length] = (char)c;
    buf->text[L] = '\0';
    buf->length = (int)L;
}

char *koStrBufToken(const char *s, koStrBuf *buf, const char *delims) {
    koStrBufClear(buf);
    if (s == NULL) return NULL;
    if (delims == NULL) delims = "";
    while (inSet(*s, delims)) s++;
    if (*s == '\0') return NULL;
    bool quoted = *s == '"';
    if (quoted) s++;
    bool escaped = false;
    for (;;) {
        char c = *s;
        if (c == '\0' || (!quoted && inSet(c, delims))) {
            if (escaped) koStrBufAppendChar(buf, '\\');
            break;
        }
        if (escaped) {
            if (c != '\\' && c != '"') koStrBufAppendChar(buf, '\\');
            koStrBufAppendChar(buf, c);
            escaped = false;
            s++;
        } else if (quoted && c == '"') {
            s++;
            break;
        } else if (c == '\\') {
            escaped = true;
            s++;
        } else {
            koStrBufAppendChar(buf, c);
            s++;
        }
    }
    while (inSet(*s, delims)) s++;
    return (char *)s;
}

void koStrBufQuote(const char *s, koStrBuf *buf, int flags, const char *specials) {
    bool quotes = (flags & KO_QUOTE_QUOTES) != 0;
    bool dollar = (flags & KO_QUOTE_DOLLAR) != 0;
    bool open = quotes && (*s == '\0' || koStrPBrk(s, specials) != NULL);
    if (open) koStrBufAppendChar(buf, '"');
    for (; *s; s++) {
        if (quotes && (*s == '"' || *s == '\\')) koStrBufAppendChar(buf, '\\');
        else if (dollar && *s == '$') koStrBufAppendChar(buf, '$');
        koStrBufAppendChar(buf, *s);
    }
    if (open) koStrBufAppendChar(buf, '"');
}

char *koStrJoin(const char *a, const char *b) {
    if (join.joinA == NULL) join.joinA = joinBuffer();
    if (join.joinB == NULL) join.joinB = joinBuffer();
    koStrBufClear(join.joinA);
    if (a != NULL) koStrBufAppend(join.joinA, a);
    if (b != NULL) koStrBufAppend(join.joinA, b);
    koStrBufClear(join.joinB);
    koStrBufAppend(join.joinB, koStrBufText(join.joinA));
    return koStrBufText(join.joinB);
}

}  // extern "C"
