/* Value types of objects: the five object tables over a record of the
 * object's own functions, and the string array, byte block, error,
 * shared-object and record-name types. */
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "kolib/dlc.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/strbuf.h"
#include "kolib/strings.h"
#include "strstore_int.h"
#include "vt_int.h"

namespace {

/* ------------------------------------------------------------------------ */
/* Object tables                                                            */
/* ------------------------------------------------------------------------ */

const koObjFuncs *funcsOf(const void *param) {
    return (const koObjFuncs *)param;
}

// Succeeds with a null object whatever the text says; it serves the tables whose objects are not
// read from text.
int noParse(char *, const void *) {
    koVTValue = 0;
    return 0;
}

int objParse(char *text, const void *param) {
    const koObjFuncs *f = funcsOf(param);
    // A NULL text becomes an empty one, so a parse function may use it directly, as byteBlockParse
    // does with strlen. Without a parse function the result is a null object.
    koVTValue = f->parse != NULL ? (intptr_t)f->parse(text != NULL ? text : "") : 0;
    return 0;
}

int textPrint(intptr_t value, const void *param, koVTOutFn out, void *outArg) {
    const char *s = NULL;
    // The cast is right only if the record's first function returns text. A record made for
    // printerPrint would be called here through the wrong signature, so table and record must be
    // chosen together.
    if (value != 0) s = ((koObjTextFn)funcsOf(param)->first)((void *)value);
    out(outArg, s != NULL ? s : "");
    return 0;
}

int printerPrint(intptr_t value, const void *param, koVTOutFn out, void *outArg) {
    // The object's printer calls out itself, while a null object gets a single call with empty
    // text.
    if (value != 0) ((koObjPrintFn)funcsOf(param)->first)((void *)value, out, outArg);
    else out(outArg, "");
    return 0;
}

void objFree(intptr_t value, const void *param) {
    const koObjFuncs *f = funcsOf(param);
    if (value != 0 && f->free != NULL) f->free((void *)value);
}

intptr_t objCopy(intptr_t value, const void *param) {
    const koObjFuncs *f = funcsOf(param);
    // Without a copy function the same pointer comes back, so both values share one object. A
    // record that has a free function but no copy would then release that object twice.
    return value != 0 && f->copy != NULL ? (intptr_t)f->copy((void *)value) : value;
}

/* The koObjFuncs of an object type is its creator's. */
void keepParam(koVT *) {}

/* ------------------------------------------------------------------------ */
/* String arrays                                                            */
/* ------------------------------------------------------------------------ */

const char kWordDelims[] = " \n\t";

char **newArray(size_t count) {
    // Keeps the byte count within int, closing NULL included. With 8-byte pointers the largest
    // count let through is 268435454, and 268435455 * 8 = 2147483640 still fits. The allocation
    // below counts on koStrTooLong not returning.
    if (count >= (size_t)INT_MAX / sizeof(char *)) koStrTooLong();
    return (char **)koMalloc((int)((count + 1) * sizeof(char *)), "koStrArray");
}

/* Two passes over the words: the first counts them for the one allocation. */
void *strArrayParse(const char *text) {
    koStrBuf *word = koStrBufNew(100);
    size_t count = 0;
    for (const char *p = text; (p = koStrBufToken(p, word, kWordDelims)) != NULL;) {
        count++;
        koStrBufClear(word);
    }
    char **array = newArray(count);
    size_t i = 0;
    // i < count is tested before another token is taken, so the writes stay inside the block sized
    // by the first pass and a slot remains for the NULL.
    for (const char *p = text; i < count && (p = koStrBufToken(p, word, kWordDelims)) != NULL;)
        array[i++] = koStrDup(koStrBufText(word));
    array[i] = NULL;
    koStrBufFree(word);
    return array;
}

void strArrayPrint(void *obj, koVTOutFn out, void *outArg) {
    char **array = (char **)obj;
    koStrBuf *text = koStrBufNew(100);
    for (size_t i = 0; array[i] != NULL; i++) {
        if (i > 0) koStrBufAppendChar(text, ' ');
        // Quoting goes by the same delimiters that strArrayParse splits on, so that a word
        // containing a space can be told from two words.
        koStrBufQuote(array[i], text, KO_QUOTE_QUOTES, kWordDelims);
    }
    // out receives the buffer's own text, which is freed right afterwards, so a receiver that
    // keeps it must copy it.
    out(outArg, koStrBufText(text));
    koStrBufFree(text);
}

// A deep copy: the strings are duplicated along with the array, so strArrayFree can release either
// one without affecting the other.
void *strArrayCopy(void *obj) {
    char **array = (char **)obj;
    size_t count = 0;
    while (array[count] != NULL) count++;
    char **copy = newArray(count);
    for (size_t i = 0; i <= count; i++) copy[i] = koStrDup(array[i]);
    return copy;
}

void strArrayFree(void *obj) {
    char **array = (char **)obj;
    // The strings go first, since the array is the only way to reach them and its NULL ends the
    // walk.
    for (size_t i = 0; array[i] != NULL; i++) koStrFree(array[i]);
    koFree(array);
}

koObjFuncs strArrayFuncs = {KO_VT_FUNC(strArrayPrint), strArrayCopy, strArrayFree, strArrayParse};

/* ------------------------------------------------------------------------ */
/* Byte blocks                                                              */
/* ------------------------------------------------------------------------ */

void *byteBlockParse(const char *text) {
    size_t n = strlen(text);
    // The allocation size and the length field are both narrower than size_t, so longer text has
    // to be stopped before the casts.
    if (n > (size_t)INT_MAX) koStrTooLong();
    koByteBlock *block = (koByteBlock *)koMemFlAlloc((int)sizeof(koByteBlock), "koByteBlockID");
    block->data = (char *)koMalloc((int)n, "koByteBlock");
    memcpy(block->data, text, n);
    // data gets no terminator, so length is the only mark of its end and readers must go by it, as
    // byteBlockPrint does.
    block->length = (int32_t)n;
    block->refCount = 1;
    return block;
}

void byteBlockPrint(void *obj, koVTOutFn out, void *outArg) {
    const koByteBlock *block = (const koByteBlock *)obj;
    char preview[KO_BYTE_PREVIEW + 1];
    int n = block->length < KO_BYTE_PREVIEW ? block->length : KO_BYTE_PREVIEW;
    // A negative length would become a huge size_t in memcpy.
    if (n < 0) n = 0;
    memcpy(preview, block->data, (size_t)n);
    preview[n] = '\0'; /* a NUL in the data ends it earlier */
    char text[80];
    // The dots are printed even when the data is complete: a block holding abc gives "3 bytes:
    // abc..." if the preview has room for it.
    koSnprintf(text, (int)sizeof text, "%d bytes: %s...", (int)block->length, preview);
    out(outArg, text);
}

// Copies share one block, so a change made through one is seen through the others. Parsing starts
// the count at 1, a copy makes it 2, the first free brings it back to 1 and the second releases
// the memory.
void *byteBlockCopy(void *obj) {
    ((koByteBlock *)obj)->refCount++;
    return obj;
}

void byteBlockFree(void *obj) {
    koByteBlock *block = (koByteBlock *)obj;
    if (--block->refCount > 0) return;
    // data is released first, because its pointer is stored in the block.
    koFree(block->data);
    koMemFlFree(block, (int)sizeof(koByteBlock));
}

koObjFuncs byteBlockFuncs = {KO_VT_FUNC(byteBlockPrint), byteBlockCopy, byteBlockFree,
                             byteBlockParse};

/* ------------------------------------------------------------------------ */
/* Errors, shared objects, records named by their first field               */
/* ------------------------------------------------------------------------ */

const char *errText(void *obj) {
    return koErrString((koErr *)obj);
}
void *errCopy(void *obj) {
    // Copying adds a reference where errFree releases one, so the two must stay paired; the
    // shared-object functions below follow the same pattern.
    return koErrAddRef((koErr *)obj);
}
void errFree(void *obj) {
    koErrRelease((koErr *)obj);
}

const char *dlcText(void *obj) {
    return kzDlcName((const kzDlc *)obj);
}
void *dlcCopy(void *obj) {
    return kzDlcAddRef((kzDlc *)obj);
}
void dlcFree(void *obj) {
    kzDlcRelease((kzDlc *)obj);
}

const char *prefText(void *obj) {
    // Reads the start of the record as a name pointer without knowing its type, so the name must
    // stay the first field. textPrint turns a NULL name into empty text.
    return *(const char *const *)obj;
}

koObjFuncs errFuncs = {KO_VT_FUNC(errText), errCopy, errFree, NULL};
koObjFuncs dlcFuncs = {KO_VT_FUNC(dlcText), dlcCopy, dlcFree, NULL};
// The missing copy and free suit koPrefVT, whose table uses the word functions and does not
// consult those slots.
koObjFuncs prefFuncs = {KO_VT_FUNC(prefText), NULL, NULL, NULL};

}  // namespace

extern "C" {

const koVTOps koObjectTextOps = {KO_VT_POINTER, noParse, textPrint, objFree, objCopy, keepParam};
const koVTOps koObjectPrintOps = {KO_VT_POINTER, noParse, printerPrint,
                                  objFree,       objCopy, keepParam};
// Values of this table are borrowed: the record's copy and free are not called, so the object must
// outlive the values that point to it.
const koVTOps koObjectRefOps = {KO_VT_POINTER, noParse,      printerPrint,
                                koVTWordFree,  koVTWordCopy, keepParam};
// Here the record's parse function is used, so the null object appears only when that slot is NULL
// or the function returns NULL.
const koVTOps koObjectParseOps = {KO_VT_POINTER, objParse, printerPrint,
                                  objFree,       objCopy,  keepParam};
const koVTOps koObjectRefTextOps = {KO_VT_POINTER, noParse,      textPrint,
                                    koVTWordFree,  koVTWordCopy, keepParam};

koVT koStrArrayVT = {"koStrArrayVT", &koObjectParseOps, &strArrayFuncs, 1};
koVT koByteBlockVT = {"koByteBlockVT", &koObjectParseOps, &byteBlockFuncs, 1};
koVT koErrVT = {"koErrVT", &koObjectTextOps, &errFuncs, 1};
koVT kzDlcVT = {"kzDlcVT", &koObjectTextOps, &dlcFuncs, 1};
koVT koPrefVT = {"koPrefVT", &koObjectRefTextOps, &prefFuncs, 1};

}  // extern "C"
