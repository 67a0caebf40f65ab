// Export macro of the parser library stand-in.
#pragma once

#include "pcbn/export.h"

#if defined(BNF_BUILD)
#  define BNF_API PCBN_DECL_EXPORT
#else
#  define BNF_API PCBN_DECL_IMPORT
#endif
