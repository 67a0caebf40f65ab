// Process setup shared by the fuzz targets of kolib.
#pragma once

#include <cstdlib>

#include "fuzz_util.h"
#include "kolib/error.h"

namespace fuzz {

// Sets up kolib for fuzzing, before its first call: plain allocation, so that
// the address sanitizer sees every block and the leak checker every lost one
// (the free lists and string slots would hide both), the build's message
// files, and no error log in the working directory.
inline void SetUpKolib() {
    setenv("KO_PURIFY", "1", 0);
#ifdef PCBN_FUZZ_DATA_DIR
    setenv("WDIR", PCBN_FUZZ_DATA_DIR, 0);
#endif
    koErrLogEnabled = 0;
    koErrProgram = "fuzz";
}

}  // namespace fuzz
