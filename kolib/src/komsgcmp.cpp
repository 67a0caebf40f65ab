/* Message definition lines and version strings, and the writer of message
 * files that the message compiler and the tests build catalogues with. */
#include "kolib/msg.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kolib/dufsb.h"
#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/path.h"
#include "kolib/regexp.h"
#include "kolib/strings.h"

/* Allocation type of this module's blocks: its source path. */
static const char MODULE_TYPE[] = ".\\kolib\\komsgcmp";

/* ------------------------------------------------------------------------ */
/* The two expressions                                                      */
/* ------------------------------------------------------------------------ */

/* "#define NAME NUMBER / * "": the blanks are spaces or tab characters (the
 * expression holds the tab itself), the number -1, -2 or decimal digits, and
 * the match ends on the opening quote of the text. */
static const char DEFINE_PATTERN[] =
    "^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+(-([12])|([0-9]+))[ \t]+/\\*[ \t]*\"";
static const char VERSION_PATTERN[] = "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$";

static koRegexp *defineExpr = NULL;
static koRegexp *versionExpr = NULL;

static void freeExpressions(void *arg) {
    (void)arg;
    koRegexpFree(defineExpr);
    koRegexpFree(versionExpr);
    defineExpr = NULL;
    versionExpr = NULL;
}

static void compileExpressions(void) {
    if (defineExpr != NULL) return;
    versionExpr = koRegexpCompile(VERSION_PATTERN);
    defineExpr = koRegexpCompile(DEFINE_PATTERN);
    koExitHandlerAdd(freeExpressions, NULL);
}

const char *koMsgDefineText(const char *line) {
    compileExpressions();
    koRegexpMatch match;
    if (line != NULL && koRegexpExec(defineExpr, &match, line) == 1 &&
        match.end[0] > match.start[0])
        return match.end[0] - 1;
    return line;
}

void koMsgParseVersion(const char *text, int *major, int *minor, int *patch) {
    int *parts[3] = {major, minor, patch};
    for (int i = 0; i < 3; i++)
        if (parts[i] != NULL) *parts[i] = -1;
    if (text == NULL) return;
    const char *s = koMsgDefineText(text);
    size_t len = strlen(s);
    if (len > (size_t)INT32_MAX - 2) return;
    char *volatile copy = static_cast<char *>(koMalloc((int)len + 2, MODULE_TYPE));
    KO_TRY {
        /* An unterminated quote gives null but still leaves what it held,
         * terminated: that is matched too. */
        (void)koStrUnquote(s, copy, (int)len + 2, 0, 0);
        koRegexpMatch match;
        if (koRegexpExec(versionExpr, &match, copy) == 1) {
            for (int i = 0; i < 3; i++) {
                char digits[6];
                if (parts[i] != NULL && match.start[i + 1] != NULL) {
                    (void)koRegexpSubmatch(&match, i + 1, digits, sizeof digits);
                    *parts[i] = atoi(digits);
                }
            }
        }
    }
    KO_CLEANUP {
        koFree(copy);
    }
    KO_END_CLEANUP;
    koFree(copy);
}

/* ------------------------------------------------------------------------ */
/* Writing a message file                                                   */
/* ------------------------------------------------------------------------ */

enum { HEADER_WORDS = 15, STRING_MAX = 32766 };

static int compareNumbers(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

/* Writes an identity or label string (short length with the zero byte, the
 * bytes); 1 when written. */
static int writeString(koDufsB *file, const char *text) {
    size_t n = strlen(text) + 1;
    short length = (short)n;
    return koDufsBWrite(file, &length, 1, KO_DUFSB_SHORT, 1) == 1 &&
           koDufsBWrite(file, text, (int)n, KO_DUFSB_BYTE, 0) == (int)n;
}

/* The whole file into an open handle; 1 when every item went out. ORDER
 * holds the message indexes sorted by number. */
static int writeBody(koDufsB *file, const koMsgFileContents *c, const int *order) {
    int32_t header[HEADER_WORDS];
    memset(header, 0, sizeof header);
    int64_t at = (int64_t)sizeof header;
    int32_t identityAt = 0, labelAt = 0;
    if (c->identity != NULL) {
        identityAt = (int32_t)at;
        at += 2 + (int64_t)strlen(c->identity) + 1;
    }
    if (c->label != NULL) {
        labelAt = (int32_t)at;
        at += 2 + (int64_t)strlen(c->label) + 1;
    }
    const int64_t indexAt = at;
    at += 4 + 12 * (int64_t)c->count;
    const int64_t recordsAt = at;
    for (int i = 0; i < c->count; i++) at += (int64_t)strlen(c->texts[i]) + 1;
    if (at > INT32_MAX) return 0;

    header[0] = 0x10203;
    for (int i = 0; i < 3; i++) header[1 + i] = c->version[i];
    header[4] = (int32_t)indexAt;
    header[5] = (int32_t)at; /* end of the data: the size of the data area */
    header[6] = identityAt;
    header[7] = labelAt;
    if (koDufsBWrite(file, header, HEADER_WORDS, KO_DUFSB_INT, 1) != HEADER_WORDS) return 0;
    if (c->identity != NULL && !writeString(file, c->identity)) return 0;
    if (c->label != NULL && !writeString(file, c->label)) return 0;

    int32_t count = c->count;
    if (koDufsBWrite(file, &count, 1, KO_DUFSB_INT, 1) != 1) return 0;
    int64_t record = recordsAt;
    for (int k = 0; k < c->count; k++) {
        int i = order[2 * k + 1];
        int32_t entry[3] = {c->numbers[i], (int32_t)record, (int32_t)(strlen(c->texts[i]) + 1)};
        if (koDufsBWrite(file, entry, 3, KO_DUFSB_INT, 1) != 3) return 0;
        record += entry[2];
    }
    for (int k = 0; k < c->count; k++) {
        const char *text = c->texts[order[2 * k + 1]];
        int n = (int)strlen(text) + 1;
        if (koDufsBWrite(file, text, n, KO_DUFSB_BYTE, 0) != n) return 0;
    }
    return 1;
}

static void removePartial(const char *path) {
    (void)koPathRemove(path, KO_KIND_FILE);
}

int koMsgFileWrite(const char *path, const koMsgFileContents *c) {
    if (path == NULL || c == NULL || c->count < 0 || c->count > KO_MSG_MAX_COUNT ||
        (c->count > 0 && (c->numbers == NULL || c->texts == NULL)))
        return -1;
    if ((c->identity != NULL && strlen(c->identity) > STRING_MAX) ||
        (c->label != NULL && strlen(c->label) > STRING_MAX))
        return -1;
    for (int i = 0; i < c->count; i++)
        if (c->texts[i] == NULL) return -1;

    /* Pairs (number, position) sorted by number; a repeated number is refused. */
    int *volatile order = static_cast<int *>(
        koMalloc((int)sizeof(int) * 2 * (c->count > 0 ? c->count : 1), MODULE_TYPE));
    for (int i = 0; i < c->count; i++) {
        order[2 * i] = c->numbers[i];
        order[2 * i + 1] = i;
    }
    qsort(order, (size_t)c->count, 2 * sizeof(int), compareNumbers);
    for (int k = 1; k < c->count; k++)
        if (order[2 * k] == order[2 * (k - 1)]) {
            koFree(order);
            return -1;
        }

    koDufsB *volatile file = NULL;
    volatile int ok = 0;
    KO_TRY {
        file = koDufsBFopen(path, "w");
        if (file != NULL) ok = writeBody(file, c, order);
    }
    KO_CLEANUP {
        if (file != NULL) {
            (void)koDufsBFclose(file);
            removePartial(path);
        }
        koFree(order);
    }
    KO_END_CLEANUP;
    koFree(order);
    if (file == NULL) return -1;
    if (koDufsBFclose(file) != 0) ok = 0;
    if (!ok) {
        removePartial(path);
        return -1;
    }
    return 0;
}
