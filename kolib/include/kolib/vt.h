/* kolib value types: named descriptions of a kind of value (how to read it
 * from text, write it back, copy it and release it), the shared operation
 * tables with their parameter records, and the library's built-in types. */
#ifndef KOLIB_VT_H
#define KOLIB_VT_H

#include <stdint.h>

#include "kolib/export.h"

KO_BEGIN_C

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/* A value is one pointer-sized word: the value itself (integers,
 * enumerations, flag sets) or a pointer to storage the type copies and frees.
 * Zero is "no value" for the pointer kinds: free and copy accept it. */

/* Receives one piece of printed text, valid only during the call. */
typedef void (*koVTOutFn)(void *outArg, const char *text);

struct koVT;

/* Kinds of value. */
#define KO_VT_WORD 0    /* held in the word: copy is the identity, free does nothing */
#define KO_VT_POINTER 2 /* a pointer to storage or to an object */

/* The operations of a family of value types; param is the type's parameter
 * record. */
typedef struct koVTOps {
    int32_t kind; /* KO_VT_WORD or KO_VT_POINTER */
    /* Reads a value from text into koVTValue; on bad text throws
     * (KO_ERR_RUNTIME, catalogue koMsgLib()) and does not return. Some types
     * change the text in place (the upper- and lower-casing strings). A table
     * without a parser stores 0 and throws nothing. The result means nothing. */
    int (*parse)(char *text, const void *param);
    /* Writes the value as text through out(outArg, text), once or in pieces
     * (a flag set). The result means nothing. */
    int (*print)(intptr_t value, const void *param, koVTOutFn out, void *outArg);
    /* Releases a value obtained from parse or copy. */
    void (*free)(intptr_t value, const void *param);
    /* An independent copy of the value (or the same object, one more holder). */
    intptr_t (*copy)(intptr_t value, const void *param);
    /* Releases the parameter record of a type created at run time. */
    void (*destroyParam)(struct koVT *vt);
} koVTOps;

/* A value type. ops and param are null for the marker types. Built-in
 * records start with refCount 1, a reference nobody gives back. */
typedef struct koVT {
    const char *name; /* for example "koIntVT"; also used in messages */
    const koVTOps *ops;
    void *param;
    int32_t refCount;
} koVT;

/* The value of the last successful parse; a parse that throws leaves it. */
KO_API extern intptr_t koVTValue;

/* ---- parameter records ---- */

/* koIntOps: bounds, both inclusive. */
typedef struct koIntRange {
    int32_t min;
    int32_t max;
} koIntRange;

/* koInt64Ops. */
typedef struct koInt64Range {
    int64_t min;
    int64_t max;
} koInt64Range;

/* koDoubleOps. */
typedef struct koDoubleRange {
    double min;
    double max;
} koDoubleRange;

/* koStringOps: validate returns nonzero when the text is valid and may change
 * the text in place (null: always valid); typeName goes into message 1408. */
typedef struct koStringCheck {
    int (*validate)(char *text);
    const char *typeName;
} koStringCheck;

/* koEnumOps and koFlagsOps: the index of a name is its value (its bit in a
 * flag set, which holds at most 32 names). */
typedef struct koEnumNames {
    int32_t count;
    const char *const *names;
} koEnumNames;

/* The first function of a koObjFuncs, by table: a text form for
 * koObjectTextOps and koObjectRefTextOps, a printer for the other three.
 * Store either through KO_VT_FUNC. */
typedef const char *(*koObjTextFn)(void *obj);
typedef void (*koObjPrintFn)(void *obj, koVTOutFn out, void *outArg);
typedef void (*koVTFunc)(void);
#define KO_VT_FUNC(fn) ((koVTFunc)(fn))

/* The object tables: what the object's own functions do with it. copy and
 * free are used by the tables that own their values; parse only by
 * koObjectParseOps. Object operations are never called for the value 0. */
typedef struct koObjFuncs {
    koVTFunc first;
    void *(*copy)(void *obj);
    void (*free)(void *obj);
    void *(*parse)(const char *text);
} koObjFuncs;

/* koFileNameOps: validate takes the full path and returns nonzero when the
 * path suits the type; messageNumber is thrown with the text when it does
 * not (-1: message 1408 with typeName and the text). */
typedef struct koFileCheck {
    int (*validate)(const char *path);
    const char *typeName;
    int32_t messageNumber;
} koFileCheck;

/* ------------------------------------------------------------------------ */
/* Operation tables                                                         */
/* ------------------------------------------------------------------------ */

/* Value word, parse and print of each (free, copy and destroyParam follow
 * the value: a block or string is freed and copied, an object goes through
 * its koObjFuncs, a runtime parameter record is freed):
 *
 *   koIntOps           int32_t; engineering number (4.7k, 1meg) in range,
 *                      truncated toward zero; 1400 trailing text, 1401 range
 *   koInt64Ops         int64_t *; signed decimal; 1400 trailing text, 1420 range
 *   koDoubleOps        double *; engineering number; 1402 empty or trailing
 *                      text, 1403 range; printed with 6 significant digits
 *   koStringOps        string-store string; 1408 when validate refuses
 *   koFileNameOps      string-store full path (see the file types below)
 *   koEnumOps          index; a name (any case, or a unique abbreviation) or
 *                      its number; 1404 unknown, 1405 ambiguous; prints the
 *                      name, "?N?" for a value outside the names
 *   koFlagsOps         bit set; names and numbers between blanks, "|", "+";
 *                      1404, 1405, 1407 for a bit beyond the names; prints
 *                      the set names separated by " + " (several out calls)
 *   koObjectTextOps    object; no parser; prints its text form; owns it
 *   koObjectPrintOps   object; no parser; prints with its printer; owns it
 *   koObjectRefOps     object; no parser; printer; refers to it only
 *   koObjectParseOps   object; parsed by its parse; printer; owns it
 *   koObjectRefTextOps object; no parser; text form; refers to it only */
KO_API extern const koVTOps koIntOps;
KO_API extern const koVTOps koInt64Ops;
KO_API extern const koVTOps koDoubleOps;
KO_API extern const koVTOps koStringOps;
KO_API extern const koVTOps koFileNameOps;
KO_API extern const koVTOps koEnumOps;
KO_API extern const koVTOps koFlagsOps;
KO_API extern const koVTOps koObjectTextOps;
KO_API extern const koVTOps koObjectPrintOps;
KO_API extern const koVTOps koObjectRefOps;
KO_API extern const koVTOps koObjectParseOps;
KO_API extern const koVTOps koObjectRefTextOps;

/* ------------------------------------------------------------------------ */
/* Built-in value types                                                     */
/* ------------------------------------------------------------------------ */

/* Integers: 1..2147483647, 0..2147483647, -2147483647..2147483647, 0..1023;
 * the whole 64-bit range; doubles 0..DBL_MAX and -DBL_MAX..DBL_MAX. */
KO_API extern koVT koPositiveIntVT;
KO_API extern koVT koUnsignedIntVT;
KO_API extern koVT koIntVT;
KO_API extern koVT koCharVT;
KO_API extern koVT koInt64VT;
KO_API extern koVT koPositiveFloatVT;
KO_API extern koVT koFloatVT;

/* Strings: any text; stored upper- or lower-cased (the caller's text is
 * changed too); three that differ from koStringVT only in name; a text that
 * is not empty. */
KO_API extern koVT koStringVT;
KO_API extern koVT koStringUpperVT;
KO_API extern koVT koStringLowerVT;
KO_API extern koVT koStringRestOfLineVT;
KO_API extern koVT koStringRestOfLine1VT;
KO_API extern koVT koStringConstVT;
KO_API extern koVT koStringNotEmptyVT;

/* Enumerations: "No" "Yes", "Off" "On", "False" "True"; the error
 * severities, contexts, actions and styles of error.h. */
KO_API extern koVT koYesNoVT;
KO_API extern koVT koOnOffVT;
KO_API extern koVT koTrueFalseVT;
KO_API extern koVT koErrSevVT;
KO_API extern koVT koErrCntxVT;
KO_API extern koVT koErrActionVT;
KO_API extern koVT koErrStyleVT;

/* Objects. koTypespecVT: koVT records, printed by name, copied and released
 * by reference count (see koVTRelease). koStrArrayVT: koStrArray values.
 * koByteBlockVT: koByteBlock values, printed as "N bytes: PREVIEW...".
 * koErrVT: koErr chains (koErrString, koErrAddRef, koErrRelease). kzDlcVT:
 * kzDlc records (kzDlcName, kzDlcAddRef, kzDlcRelease). koPrefVT: any record
 * whose first field is a string, printed as that string, not owned. */
KO_API extern koVT koTypespecVT;
KO_API extern koVT koStrArrayVT;
KO_API extern koVT koByteBlockVT;
KO_API extern koVT koErrVT;
KO_API extern koVT kzDlcVT;
KO_API extern koVT koPrefVT;

/* Markers without operations. */
KO_API extern koVT koAnyVT;
KO_API extern koVT koCallbackVT;
KO_API extern koVT koVoidVT;

/* A value of koStrArrayVT: string-store strings ended by a null entry, the
 * array a koMalloc block ("koStrArray"). Parsed from words separated by
 * blanks, tabs and newlines (double-quoted words may hold them, a backslash
 * escapes '"' and '\\'); printed so that it parses back. */
typedef char **koStrArray;

/* A value of koByteBlockVT, from the free lists ("koByteBlockID"): data is a
 * koMalloc block ("koByteBlock") of length bytes, not NUL-terminated. Copies
 * share the block through refCount (1 at creation). */
typedef struct koByteBlock {
    char *data;
    int32_t length;
    int32_t refCount;
} koByteBlock;

/* Bytes of a block printed by koByteBlockVT; a longer block shows its first
 * KO_BYTE_PREVIEW bytes. The preview ends early at a NUL byte. */
#define KO_BYTE_PREVIEW 32

/* ------------------------------------------------------------------------ */
/* File and directory value types                                           */
/* ------------------------------------------------------------------------ */

/* Their parse takes a name of 1 to 254 characters, makes it a full path
 * (koPathExpandInPlace: relative names are taken under the current directory
 * of the moment), checks that its name and extension are made of letters,
 * digits and _ - # @ $ ~ ! % ^ & ( ) ` ' only, and asks the file system
 * whether the path suits the type. The value is the full path as a
 * string-store string. Every check leaves the file system as it was: no file
 * is created, truncated or removed that was not made by the check itself.
 *
 *   koFileNameVT       any well-formed name            (else 1415)
 *   koFileReadVT       a file that opens for reading   1414
 *   koFileWriteVT      a file that can be created or appended to   1416
 *   koFileReadWriteVT  readable, or creatable/appendable          1417
 *   koDirVT            an existing directory           1418
 *   koDirWriteVT       a directory where a file can be created    1419
 *
 * A badly formed name (empty, too long, a blank or a second dot in it, a
 * directory name ending in a backslash) throws 1415 for all six. */
KO_API extern koVT koFileNameVT;
KO_API extern koVT koFileReadVT;
KO_API extern koVT koFileWriteVT;
KO_API extern koVT koFileReadWriteVT;
KO_API extern koVT koDirVT;
KO_API extern koVT koDirWriteVT;

/* The file-system tests of those types, for types made at run time. Each
 * takes a full path and returns nonzero when it suits. */
KO_API int koFileIsReadable(const char *path);     /* not a directory, opens "r" */
KO_API int koFileIsWritable(const char *path);     /* koFileWriteVT's test */
KO_API int koFileIsReadWritable(const char *path); /* koFileReadWriteVT's test */
KO_API int koFileIsDir(const char *path);          /* an existing directory */
KO_API int koFileIsDirWritable(const char *path);  /* koDirWriteVT's test */
/* Whether a new file can be created in the directory of path: a temporary
 * file is made there, opened for writing and removed again. */
KO_API int koFileCanCreateIn(const char *path);

/* ------------------------------------------------------------------------ */
/* Value types made at run time                                             */
/* ------------------------------------------------------------------------ */

/* A new value type with a string-store copy of name, ops and param, and one
 * reference. Ownership of param passes to the type when ops' destroyParam
 * frees it (every table but the object tables: param must then be a koMalloc
 * block, and for koEnumOps and koFlagsOps its names a koMalloc array of
 * string-store strings, all released with it); an object table's koObjFuncs stays the caller's and
 * must outlive the type. Release with koVTRelease. */
KO_API koVT *koVTCreate(const char *name, const koVTOps *ops, void *param);

/* koVTCreate with a parameter record of its own made from the arguments. The
 * string and file types name themselves in their messages; the enumeration
 * and flag-set types copy the names (a flag set uses at most the first 32:
 * a name past them is refused with 1407). */
KO_API koVT *koVTCreateInt(const char *name, int32_t min, int32_t max);
KO_API koVT *koVTCreateInt64(const char *name, int64_t min, int64_t max);
KO_API koVT *koVTCreateDouble(const char *name, double min, double max);
KO_API koVT *koVTCreateString(const char *name, int (*validate)(char *text));
KO_API koVT *koVTCreateEnum(const char *name, const char *const *names, int count);
KO_API koVT *koVTCreateFlags(const char *name, const char *const *names, int count);
KO_API koVT *koVTCreateFile(const char *name, int (*validate)(const char *path), int messageNumber);

/* koTypespecVT's copy: one more reference; returns vt. */
KO_API koVT *koVTAddRef(koVT *vt);
/* koTypespecVT's free: drops a reference; the last one runs destroyParam and
 * frees the name and the record. Null does nothing. */
KO_API void koVTRelease(koVT *vt);

KO_END_C

#endif
