// Export macro of the netlister library: marks the classes and functions that
// a host sees (dllexport when building the Windows DLL, default visibility
// elsewhere; the build hides everything else).
#pragma once

#if defined(_WIN32)
#  if defined(PCBN_BUILD)
#    define PCBN_EXPORT __declspec(dllexport)
#  else
#    define PCBN_EXPORT __declspec(dllimport)
#  endif
#else
#  define PCBN_EXPORT __attribute__((visibility("default")))
#endif
