/* Shared objects: reference-counted records of dynamic libraries loaded by
 * name, their symbols, and unloading after the library's own "fini". */
#ifndef KOLIB_DLC_H
#define KOLIB_DLC_H

#include <stdint.h>

#include "kolib/export.h"

KO_BEGIN_C

/* One loaded library. Allocated from the free lists ("kzDlc shared object");
 * name is a string-store copy owned by the record. The fields are for
 * reading; change them only through the operations below. */
typedef struct kzDlc {
    void *library;             /* the platform's module handle */
    char *name;                /* the full file name that was loaded */
    unsigned short references; /* holders; 1 after loading */
    uint32_t flags;            /* KZ_DLC_UNLOADED */
} kzDlc;

/* Flag bit: kzDlcUnload has unloaded the library (the record lives on while
 * references remain). */
#define KZ_DLC_UNLOADED 0x1u

/* Loads the library NAME, whose extension (or its absence) is replaced by
 * the platform's ("DLL" on Windows, "so" elsewhere): dir\handler.dll loads
 * dir\handler.so here. Returns a new record with one reference.
 * Throws (KO_ERR_RUNTIME, catalogue "kzlib") 1003 when the name cannot be
 * split or joined as a path or has no file name, 1005 when the platform
 * cannot load the file. */
KO_API kzDlc *kzDlcLoad(const char *name);

/* The address of SYMBOL in the record's library, or null when it has none
 * (no failure). Throws 1002 when the record was unloaded. A null record
 * gives null. */
KO_API void *kzDlcSymbol(kzDlc *dlc, const char *symbol);

/* Adds a reference and returns dlc (null allowed). A count at its maximum
 * (65535) stays there: the record is then never freed, rather than freed
 * while holders remain. */
KO_API kzDlc *kzDlcAddRef(kzDlc *dlc);

/* Drops a reference; the last one frees the name and the record. Never
 * unloads the library. Null does nothing. */
KO_API void kzDlcRelease(kzDlc *dlc);

/* The full file name of the record (owned by it), or null for null. */
KO_API const char *kzDlcName(const kzDlc *dlc);

/* Calls the library's "fini" (when it has one) inside a try frame, unloads
 * the library, marks the record unloaded and drops one reference (the record
 * may be freed). Throws 1002 when the record was already unloaded, 1004 when
 * the platform refuses to unload (an error thrown by "fini" is kept behind
 * it), and otherwise rethrows what "fini" threw, after the unload. Null does
 * nothing. */
KO_API void kzDlcUnload(kzDlc *dlc);

KO_END_C

#endif
