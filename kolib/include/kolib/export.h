/* Export and linkage macros shared by every public kolib header.
 * KO_API marks what the library exports; KO_BEGIN_C/KO_END_C give C linkage. */
#ifndef KOLIB_EXPORT_H
#define KOLIB_EXPORT_H

#include "pcbn/export.h"

#if defined(KO_BUILD)
#  define KO_API PCBN_DECL_EXPORT
#elif defined(KO_STATIC)
#  define KO_API /* linked in from the static library: nothing to import */
#else
#  define KO_API PCBN_DECL_IMPORT
#endif

#ifdef __cplusplus
#  define KO_BEGIN_C extern "C" {
#  define KO_END_C }
#else
#  define KO_BEGIN_C
#  define KO_END_C
#endif

#endif
