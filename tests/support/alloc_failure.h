// Allocation failure on demand, for the system allocator under kolib (the
// platform table's malloc and realloc) and for the program's operator new.
//
//     support::AllocFailure fail(support::kSystemAlloc, {5});  // the 5th and later fail
//     ... run the call ...
//     fail.Injected();  // how many requests were refused
//
// Requests of the watched allocators are counted from the injector's
// construction; the plan says which of them fail. Failing operator new needs
// the counting operator new of target testsupport_new linked into the
// program; LiveNewBlocks() counts the blocks it gave out and not yet got back.
#ifndef PCBN_TESTS_SUPPORT_ALLOC_FAILURE_H
#define PCBN_TESTS_SUPPORT_ALLOC_FAILURE_H

#include <stddef.h>

namespace support {

enum AllocSource : unsigned {
    kSystemAlloc = 1u, // koSys.malloc and koSys.realloc
    kOperatorNew = 2u, // the program's operator new (all its forms)
};

struct FailPlan {
    long at = 1;     // the first request to fail, counting from 1; 0: none fails
    long times = -1; // how many requests fail from there; -1: every one
    size_t size = 0; // only requests of this size count and fail; 0: any size
};

class AllocFailure {
public:
    AllocFailure(unsigned sources, FailPlan plan);
    ~AllocFailure(); // puts the allocators back
    AllocFailure(const AllocFailure &) = delete;
    AllocFailure &operator=(const AllocFailure &) = delete;

    long Requests() const; // watched requests seen so far
    long Injected() const; // requests refused so far
    void Stop();           // no further failures (counting goes on)
};

// True when the counting operator new is linked into the program.
bool CountingNewLinked();
// Blocks given out by the counting operator new and not yet deleted.
long LiveNewBlocks();

namespace detail {
// Called by the counting operator new: true when this request must fail.
bool NewShouldFail(size_t size);
extern bool newLinked;
extern long liveNewBlocks;
} // namespace detail

} // namespace support

#endif
