// Runs a call inside a catching kolib try frame and reports what was thrown.
//
//     support::Caught c = support::Catching([&] { koRegexpCompile("("); });
//     EXPECT_EQ(c.number, 1600);
//
// The call is left by a long jump when it throws: it must not hold objects
// with destructors of their own at that moment (write the body in C style).
#ifndef PCBN_TESTS_SUPPORT_TRY_FRAME_H
#define PCBN_TESTS_SUPPORT_TRY_FRAME_H

#include <string>

#include "kolib/error.h"

namespace support {

struct Caught {
    bool thrown = false;
    int mask = 0;    // the class of the throw
    int number = 0;  // of the head node
    int severity = 0;
    std::string facility, text, context;  // of the head node; "(null)" when absent
    // The thrown chain with a reference of its own (release it); set only
    // when asked for with keepChain.
    koErr *chain = nullptr;
};

// Runs fn(arg) in a try frame that accepts every class of error.
Caught RunCatching(void (*fn)(void *), void *arg, bool keepChain = false);

template <typename F> Caught Catching(F &&call, bool keepChain = false) {
    return RunCatching([](void *p) { (*static_cast<F *>(p))(); },
                       const_cast<void *>(static_cast<const void *>(&call)), keepChain);
}

}  // namespace support

#endif
