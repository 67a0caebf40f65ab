// Whether the test runs under valgrind, where every step is slow and threads
// run one at a time: tests scale their largest inputs down there.
#ifndef PCBN_TESTS_SUPPORT_VALGRIND_H
#define PCBN_TESTS_SUPPORT_VALGRIND_H

#if defined(__has_include)
#  if __has_include(<valgrind/valgrind.h>)
#    include <valgrind/valgrind.h>
#    define PCBN_SUPPORT_ON_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#  endif
#endif
#ifndef PCBN_SUPPORT_ON_VALGRIND
#  define PCBN_SUPPORT_ON_VALGRIND() false
#endif

namespace support {

inline bool UnderValgrind() {
    return PCBN_SUPPORT_ON_VALGRIND();
}

}  // namespace support

#endif
