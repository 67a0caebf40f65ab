/* Value types of names: enumerations (one name of a list, by name, unique
 * abbreviation or index) and flag sets (any names of a list, one bit each),
 * with the library's own enumerations. */
#include <limits.h>
#include <stdint.h>

#include "../messages/kolib.msg.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "kolib/strings.h"
#include "vt_int.h"

namespace {

// Turns text into a word-sized number by way of a table of names, and back again. Two pairs of
// functions share the koEnumNames record that arrives as param: one pair works with a single
// name's index, the other with a 32-bit mask that has one bit per index. Each parser leaves its
// result in koVTValue and returns 0, or raises before touching it. The ops tables join each pair
// to the word free and copy, since the value owns no memory, and to one destroyer for the record.
// The built-in types at the end use the enumeration table over static name lists.
char emptyText[1];

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

/* The names joined by ", " in table order, in koStrJoin's buffer. */
const char *nameList(const koEnumNames *e) {
    const char *list = koStrJoin(NULL, NULL);
    // Stops at the first NULL name even when count is larger. The pointer from each join is kept,
    // as the next join builds on it.
    for (int i = 0; i < e->count && e->names[i] != NULL; i++) {
        if (i > 0) list = koStrJoin(list, ", ");
        list = koStrJoin(list, e->names[i]);
    }
    return list;
}

/* What "%ld" reads at the start of text: white space, a sign, digits. A
 * number past the range of long saturates. false when no digit is there. */
bool readLong(const char *text, long *out) {
    const char *p = text;
    while (isSpace(*p)) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!isDigit(*p)) return false;
    unsigned long magnitude = 0;
    // The magnitude is built unsigned because LONG_MIN has no positive counterpart in long: a
    // negative number may reach LONG_MAX + 1, a positive one only LONG_MAX.
    const unsigned long limit = negative ? (unsigned long)LONG_MAX + 1 : (unsigned long)LONG_MAX;
    for (; isDigit(*p); p++) {
        unsigned long d = (unsigned long)(*p - '0');
        // Tested before multiplying, so the product cannot wrap. With a limit of 2147483647 and d
        // = 8 the bound is 214748363, so 214748364 followed by an 8 becomes the limit, and further
        // digits keep it there.
        magnitude = magnitude > (limit - d) / 10 ? limit : magnitude * 10 + d;
    }
    *out = negative ? (magnitude == (unsigned long)LONG_MAX + 1 ? LONG_MIN : -(long)magnitude)
                    : (long)magnitude;
    return true;
}

/* What "%lu" reads from a token that starts with a digit; saturates. */
unsigned long long readUnsigned(const char *p) {
    unsigned long long v = 0;
    for (; isDigit(*p); p++) {
        unsigned d = (unsigned)(*p - '0');
        // Saturating keeps an oversized number above the mask limit that flagsParse checks; a
        // wrapped one could come out as a small mask that passes.
        v = v > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : v * 10 + d;
    }
    return v;
}

/* ------------------------------------------------------------------------ */
/* Enumerations                                                             */
/* ------------------------------------------------------------------------ */

int enumParse(char *text, const void *param) {
    const koEnumNames *e = (const koEnumNames *)param;
    if (text == NULL) text = emptyText;
    // The search runs on a private copy, so text stays as given for readLong and the messages. The
    // copy is freed before the raises, since a raise does not return.
    char *copy = koStrDup(text);
    int found = koStrListFind(koStrTrim(copy), e->names, e->count);
    koStrFree(copy);
    if (found == -2) KO_VT_RAISE(KOMSG_VT_AMBIGUOUS, text);
    // Names win over numbers: an index is tried only when no name matches. For koErrSevVT, "3"
    // passes 3 < 7 and stores 3, the value of Warning, while "7" raises with the list of names.
    if (found == -1) {
        long n = -1;
        if (!readLong(text, &n) || n < 0 || n >= e->count)
            KO_VT_RAISE(KOMSG_VT_NONAME, text, nameList(e));
        found = (int)n;
    }
    koVTValue = found;
    return 0;
}

int enumPrint(intptr_t value, const void *param, koVTOutFn out, void *outArg) {
    const koEnumNames *e = (const koEnumNames *)param;
    // A value outside the table, or one whose slot is NULL, still prints: 9 in a table of seven
    // names comes out as ?9?. The range test has to come first, as it guards the array index.
    if (value >= 0 && value < e->count && e->names[value] != NULL) {
        out(outArg, e->names[value]);
    } else {
        char text[48];
        koSnprintf(text, (int)sizeof text, "?%ld?", (long)value);
        out(outArg, text);
    }
    return 0;
}

/* Frees the copies of the names, their array and the record. */
void enumDestroyParam(koVT *vt) {
    // The record, its array and the names must all be heap allocations here, which static records
    // such as yesNo are not. Clearing param at the end makes a second call return at once.
    koEnumNames *e = (koEnumNames *)vt->param;
    if (e == NULL) return;
    if (e->names != NULL) {
        for (int i = 0; i < e->count; i++) koStrFree((char *)e->names[i]);
        koFree((void *)e->names);
    }
    koFree(e);
    vt->param = NULL;
}

/* ------------------------------------------------------------------------ */
/* Flag sets                                                                */
/* ------------------------------------------------------------------------ */

const int kMaxFlags = 32;
const int kFlagTokenSize = 100; /* a token is cut to 99 characters */

// The bits of the tokens are ORed together, so order and repeats do not matter and names may be
// mixed with numbers. With the names A, B and C, "A | C" gives 1 | 4 = 5, the same as "5" or
// "1+4". Text without a token gives 0, the empty set.
int flagsParse(char *text, const void *param) {
    const koEnumNames *e = (const koEnumNames *)param;
    if (text == NULL) text = emptyText;
    unsigned long long result = 0;
    char token[kFlagTokenSize];
    const char *p = text;
    while ((p = koStrToken(p, token, (int)sizeof token, " \t\n\f|+")) != NULL) {
        // A number is a mask here, not an index: 2 means the second name, whereas in enumParse it
        // means the third.
        if (isDigit(token[0])) {
            result |= readUnsigned(token);
            continue;
        }
        int i = koStrListFind(token, e->names, e->count);
        if (i == -2) KO_VT_RAISE(KOMSG_VT_AMBIGUOUS, text);
        if (i == -1) KO_VT_RAISE(KOMSG_VT_NONAME, text, nameList(e));
        /* A name past the 32nd has no bit: it sets one beyond every mask. */
        result |= i < kMaxFlags ? 1ull << i : 1ull << kMaxFlags;
    }
    // Three names allow (1 << 3) - 1 = 7, so the number 8 raises below. From 32 names on the mask
    // is full, which also keeps the shift below the width of its type.
    unsigned long long allowed = e->count >= kMaxFlags ? 0xffffffffull
                                 : e->count <= 0       ? 0
                                                       : (1ull << e->count) - 1;
    // allowed is an unbroken run of ones from bit 0, so being larger is the same as having a bit
    // outside it.
    if (result > allowed) KO_VT_RAISE(KOMSG_VT_FLAGBIT, text);
    // The step through uint32_t keeps bit 31 from being sign-extended when intptr_t has 64 bits.
    koVTValue = (intptr_t)(uint32_t)result;
    return 0;
}

int flagsPrint(intptr_t value, const void *param, koVTOutFn out, void *outArg) {
    const koEnumNames *e = (const koEnumNames *)param;
    int n = e->count < kMaxFlags ? e->count : kMaxFlags;
    bool first = true;
    for (int i = 0; i < n; i++) {
        // Bits without a name are passed over silently, and a value of 0 makes no call to out. The
        // " + " between names consists of delimiters that flagsParse splits on.
        if ((((uintptr_t)value >> i) & 1u) == 0 || e->names[i] == NULL) continue;
        if (!first) out(outArg, " + ");
        out(outArg, e->names[i]);
        first = false;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Built-in enumerations                                                    */
/* ------------------------------------------------------------------------ */

const char *const yesNoNames[] = {"No", "Yes"};
const char *const onOffNames[] = {"Off", "On"};
const char *const trueFalseNames[] = {"False", "True"};
// A name's place is the value stored for it, so reordering or inserting names changes what stored
// values mean. The count in the matching record below must follow the array, since it bounds the
// index.
const char *const sevNames[] = {"Error", "Status",   "Note",    "Warning",
                                "Fatal", "Internal", "Disabled"};
const char *const cntxNames[] = {"Stderr", "StatusLine", "AlertBox", "LogFile"};
const char *const actionNames[] = {"statusLine", "alertBox", "disabled"};
const char *const styleNames[] = {"terse", "verbose"};

koEnumNames yesNo = {2, yesNoNames};
koEnumNames onOff = {2, onOffNames};
koEnumNames trueFalse = {2, trueFalseNames};
koEnumNames severities = {7, sevNames};
koEnumNames contexts = {4, cntxNames};
koEnumNames actions = {3, actionNames};
koEnumNames styles = {2, styleNames};

}  // namespace

extern "C" {

const koVTOps koEnumOps = {KO_VT_WORD,   enumParse,    enumPrint,
                           koVTWordFree, koVTWordCopy, enumDestroyParam};
const koVTOps koFlagsOps = {KO_VT_WORD,   flagsParse,   flagsPrint,
                            koVTWordFree, koVTWordCopy, enumDestroyParam};

koVT koYesNoVT = {"koYesNoVT", &koEnumOps, &yesNo, 1};
koVT koOnOffVT = {"koOnOffVT", &koEnumOps, &onOff, 1};
koVT koTrueFalseVT = {"koTrueFalseVT", &koEnumOps, &trueFalse, 1};
koVT koErrSevVT = {"koErrSevVT", &koEnumOps, &severities, 1};
koVT koErrCntxVT = {"koErrCntxVT", &koEnumOps, &contexts, 1};
koVT koErrActionVT = {"koErrActionVT", &koEnumOps, &actions, 1};
koVT koErrStyleVT = {"koErrStyleVT", &koEnumOps, &styles, 1};

}  // extern "C"
