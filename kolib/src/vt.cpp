/* Value types: the parse result cell, the string table and its types, type
 * specs with the creation and release of value types at run time, and the
 * marker types. */
#include "kolib/vt.h"

#include <stddef.h>

#include "../messages/kolib.msg.h"
#include "kolib/memory.h"
#include "kolib/strings.h"
#include "vt_int.h"

/* ------------------------------------------------------------------------ */
/* Shared operations                                                        */
/* ------------------------------------------------------------------------ */

extern "C" {

// Parse functions return a status and leave the value itself here. The next successful stringParse
// overwrites the cell without freeing what it held, so a caller must take the pointer out before
// parsing again.
intptr_t koVTValue = 0;

int koVTStringPrint(intptr_t value, const void *param, koVTOutFn out, void *outArg) {
    (void)param;
    const char *s = (const char *)value;
    out(outArg, s != NULL ? s : "");
    return 0;
}

// Pairs with stringParse and koVTStringCopy, which both get their text from koStrDup; a pointer
// from any other allocator must not reach it.
void koVTStringFree(intptr_t value, const void *param) {
    (void)param;
    koStrFree((char *)value);
}

intptr_t koVTStringCopy(intptr_t value, const void *param) {
    (void)param;
    return (intptr_t)koStrDup((const char *)value);
}

// For values that fit in the word itself: a copy is the same bits, so there is nothing to release.
void koVTWordFree(intptr_t, const void *) {}
intptr_t koVTWordCopy(intptr_t value, const void *) {
    return value;
}

// Frees the record block only. Text the record points to, such as the typeName set by
// koVTCreateString, belongs to the type and is freed by koVTRelease.
void koVTFreeParam(koVT *vt) {
    koFree(vt->param);
    vt->param = NULL;
}

}  // extern "C"

/* ------------------------------------------------------------------------ */
/* Strings                                                                  */
/* ------------------------------------------------------------------------ */

namespace {

/* A null text reads as the empty one. */
char emptyText[1];

// Runs the validator on the caller's own buffer, then stores a koStrDup copy in koVTValue. With
// koStringUpperVT the input "aBc" becomes "ABC" in that buffer first, and the copy is "ABC". A
// validator may rewrite the text in place but has no room to lengthen it.
int stringParse(char *text, const void *param) {
    const koStringCheck *check = (const koStringCheck *)param;
    // A writable array stands in for null because validators take a char pointer they may write
    // through. Null therefore fails notEmptyValid just as "" does.
    if (text == NULL) text = emptyText;
    /* The validator may change the text; the value is taken afterwards. */
    if (check->validate != NULL && !check->validate(text))
        KO_VT_RAISE(KOMSG_VT_INVALID, check->typeName, text);
    koVTValue = (intptr_t)koStrDup(text);
    return 0;
}

int alwaysValid(char *) {
    return 1;
}
int upperValid(char *text) {
    koStrUpper(text);
    return 1;
}
int lowerValid(char *text) {
    koStrLower(text);
    return 1;
}
// Only the first byte is tested, so a text of a single blank passes.
int notEmptyValid(char *text) {
    return text[0] != '\0';
}

// Each record repeats its type's name because stringParse receives only the record, not the koVT,
// and needs the name for its error message.
koStringCheck stringCheck = {alwaysValid, "koStringVT"};
koStringCheck upperCheck = {upperValid, "koStringUpperVT"};
koStringCheck lowerCheck = {lowerValid, "koStringLowerVT"};
koStringCheck restOfLineCheck = {alwaysValid, "koStringRestOfLineVT"};
koStringCheck restOfLine1Check = {alwaysValid, "koStringRestOfLine1VT"};
koStringCheck constCheck = {alwaysValid, "koStringConstVT"};
koStringCheck notEmptyCheck = {notEmptyValid, "koStringNotEmptyVT"};

/* ------------------------------------------------------------------------ */
/* Type specs                                                               */
/* ------------------------------------------------------------------------ */

void typespecPrint(void *obj, koVTOutFn out, void *outArg) {
    const koVT *vt = (const koVT *)obj;
    out(outArg, vt->name != NULL ? vt->name : "");
}

// A copied type spec is the same pointer with one more reference, which typespecFree gives back.
void *typespecCopy(void *obj) {
    return koVTAddRef((koVT *)obj);
}
void typespecFree(void *obj) {
    koVTRelease((koVT *)obj);
}

koObjFuncs typespecFuncs = {KO_VT_FUNC(typespecPrint), typespecCopy, typespecFree, NULL};

/* A parameter record of size bytes for a type made at run time. */
void *newParam(int size, const char *type) {
    return koMalloc(size, type);
}

/* Copies of the first count names (none for count <= 0), in a koMalloc array. */
const char *const *copyNames(const char *const *names, int count) {
    if (count <= 0 || names == NULL) return NULL;
    char **copy = (char **)koMalloc(count * (int)sizeof(char *), "koEnumNameList");
    for (int i = 0; i < count; i++) copy[i] = koStrDup(names[i]);
    return copy;
}

koVT *createEnum(const char *name, const koVTOps *ops, const char *const *names, int count) {
    if (names == NULL || count < 0) count = 0;
    // Keeps the byte count in copyNames within an int: with 8-byte pointers the limit is 268435455
    // names, or 2147483640 bytes.
    if (count > 0x7fffffff / (int)sizeof(char *)) count = 0x7fffffff / (int)sizeof(char *);
    koEnumNames *p = (koEnumNames *)newParam((int)sizeof(koEnumNames), "koEnumNames");
    p->count = count;
    p->names = copyNames(names, count);
    return koVTCreate(name, ops, p);
}

}  // namespace

extern "C" {

const koVTOps koStringOps = {KO_VT_POINTER,  stringParse,    koVTStringPrint,
                             koVTStringFree, koVTStringCopy, koVTFreeParam};

// The static types start with one reference of their own. Balanced koVTAddRef and koVTRelease
// calls thus never bring the count to 0, where koVTRelease would try to free static storage.
koVT koStringVT = {"koStringVT", &koStringOps, &stringCheck, 1};
koVT koStringUpperVT = {"koStringUpperVT", &koStringOps, &upperCheck, 1};
koVT koStringLowerVT = {"koStringLowerVT", &koStringOps, &lowerCheck, 1};
koVT koStringRestOfLineVT = {"koStringRestOfLineVT", &koStringOps, &restOfLineCheck, 1};
koVT koStringRestOfLine1VT = {"koStringRestOfLine1VT", &koStringOps, &restOfLine1Check, 1};
koVT koStringConstVT = {"koStringConstVT", &koStringOps, &constCheck, 1};
koVT koStringNotEmptyVT = {"koStringNotEmptyVT", &koStringOps, &notEmptyCheck, 1};

koVT koTypespecVT = {"koTypespecVT", &koObjectPrintOps, &typespecFuncs, 1};

// These markers have no operations, so code that goes through ops must test it for NULL first, as
// koVTRelease does.
koVT koAnyVT = {"koAnyVT", NULL, NULL, 1};
koVT koCallbackVT = {"koCallbackVT", NULL, NULL, 1};
koVT koVoidVT = {"koVoidVT", NULL, NULL, 1};

/* ------------------------------------------------------------------------ */
/* Value types made at run time                                             */
/* ------------------------------------------------------------------------ */

koVT *koVTCreate(const char *name, const koVTOps *ops, void *param) {
    koVT *vt = (koVT *)koMalloc((int)sizeof(koVT), "koVT");
    vt->name = koStrDup(name != NULL ? name : "");
    vt->ops = ops;
    vt->param = param;
    vt->refCount = 1;
    return vt;
}

// The bounds are stored as given; their order is not checked here.
koVT *koVTCreateInt(const char *name, int32_t min, int32_t max) {
    koIntRange *p = (koIntRange *)newParam((int)sizeof(koIntRange), "koIntRange");
    p->min = min;
    p->max = max;
    return koVTCreate(name, &koIntOps, p);
}

koVT *koVTCreateInt64(const char *name, int64_t min, int64_t max) {
    koInt64Range *p = (koInt64Range *)newParam((int)sizeof(koInt64Range), "koInt64Range");
    p->min = min;
    p->max = max;
    return koVTCreate(name, &koInt64Ops, p);
}

koVT *koVTCreateDouble(const char *name, double min, double max) {
    koDoubleRange *p = (koDoubleRange *)newParam((int)sizeof(koDoubleRange), "koDoubleRange");
    p->min = min;
    p->max = max;
    return koVTCreate(name, &koDoubleOps, p);
}

// A null validate is allowed: stringParse then accepts every text.
koVT *koVTCreateString(const char *name, int (*validate)(char *text)) {
    koStringCheck *p = (koStringCheck *)newParam((int)sizeof(koStringCheck), "koStringCheck");
    p->validate = validate;
    // The type must exist before typeName can be set, since the record borrows the type's copy of
    // the name rather than the caller's string.
    koVT *vt = koVTCreate(name, &koStringOps, p);
    p->typeName = vt->name; /* lives as long as the record */
    return vt;
}

koVT *koVTCreateEnum(const char *name, const char *const *names, int count) {
    return createEnum(name, &koEnumOps, names, count);
}

koVT *koVTCreateFlags(const char *name, const char *const *names, int count) {
    return createEnum(name, &koFlagsOps, names, count);
}

koVT *koVTCreateFile(const char *name, int (*validate)(const char *path), int messageNumber) {
    koFileCheck *p = (koFileCheck *)newParam((int)sizeof(koFileCheck), "koFileCheck");
    p->validate = validate;
    p->messageNumber = messageNumber;
    koVT *vt = koVTCreate(name, &koFileNameOps, p);
    p->typeName = vt->name;
    return vt;
}

koVT *koVTAddRef(koVT *vt) {
    if (vt != NULL) vt->refCount++;
    return vt;
}

void koVTRelease(koVT *vt) {
    // A count of 2 drops to 1 and returns; a count of 1 drops to 0 and the type is torn down.
    if (vt == NULL || --vt->refCount > 0) return;
    // The record goes first, while the type and the name it may borrow are still valid; the name
    // and then the type follow.
    if (vt->ops != NULL && vt->ops->destroyParam != NULL) vt->ops->destroyParam(vt);
    koStrFree((char *)vt->name);
    koFree(vt);
}

}  // extern "C"
