// Export macro of the netlister library: marks the classes and functions that
// a host sees; the build hides everything else.
#pragma once

#include "pcbn/export.h"

#if defined(PCBN_BUILD)
#  define PCBN_API PCBN_DECL_EXPORT
#elif defined(PCBN_STATIC)
#  define PCBN_API /* linked in from the static archive: nothing to import */
#else
#  define PCBN_API PCBN_DECL_IMPORT
#endif
