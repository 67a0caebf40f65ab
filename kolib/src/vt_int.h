/* Value types: what the modules of the tables share (the throw of a parse
 * error, the string value operations, the parameter record release). */
#ifndef KOLIB_VT_INT_H
#define KOLIB_VT_INT_H

#include <stdint.h>

#include "kolib/error.h"
#include "kolib/msg.h"
#include "kolib/vt.h"

/* Every parse error: a run-time error from the library's catalogue, with no
 * context. Does not return. */
#define KO_VT_RAISE(...) koErrRaiseMsg(KO_ERR_RUNTIME, NULL, koMsgLib(), __VA_ARGS__)

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of the tables whose values are string-store strings. */
int koVTStringPrint(intptr_t value, const void *param, koVTOutFn out, void *outArg);
void koVTStringFree(intptr_t value, const void *param);
intptr_t koVTStringCopy(intptr_t value, const void *param);
/* free and copy of the tables whose values are held in the word. */
void koVTWordFree(intptr_t value, const void *param);
intptr_t koVTWordCopy(intptr_t value, const void *param);
/* destroyParam that frees the parameter record (a koMalloc block). */
void koVTFreeParam(koVT *vt);

#ifdef __cplusplus
}
#endif

#endif
