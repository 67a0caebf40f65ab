// Order of the netlister library's load-time work, as constructor priorities
// of GCC and clang (a lower number runs first, and all of them before the
// static objects of default priority): the module state is prepared, then the
// library's runtime classes register themselves, then the library attaches
// itself to the host's module chain. The load registration of each platform
// lives in src/load/.
#pragma once

#define PCBN_PRIORITY_PREPARE 101
#define PCBN_PRIORITY_CLASSES 102
#define PCBN_PRIORITY_ATTACH 103

// A static object constructed at the given priority. Compilers without
// priorities construct in the order of the translation units, and the load
// registration of their platform orders the work itself.
#if defined(__GNUC__) || defined(__clang__)
#  define PCBN_INIT_PRIORITY(n) __attribute__((init_priority(n)))
#else
#  define PCBN_INIT_PRIORITY(n)
#endif
