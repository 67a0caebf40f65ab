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

#include <string>

namespace support {

enum AllocSource : unsigned {
    kSystemAlloc = 1u,  // koSys.malloc and koSys.realloc
    kOperatorNew = 2u,  // the program's operator new (all its forms)
};

struct FailPlan {
    long at = 1;      // the first request to fail, counting from 1; 0: none fails
    long times = -1;  // how many requests fail from there; -1: every one
    size_t size = 0;  // only requests of this size count and fail; 0: any size
};

class AllocFailure {
public:
    AllocFailure(unsigned sources, FailPlan plan);
    ~AllocFailure();  // puts the allocators back
    AllocFailure(const AllocFailure &) = delete;
    AllocFailure &operator=(const AllocFailure &) = delete;

    long Requests() const;  // watched requests seen so far
    long Injected() const;  // requests refused so far
    void Stop();            // no further failures (counting goes on)
};

// Stops the failures of the injector in use, if any (a sweep's body calls
// it before it checks the result it got).
void StopAllocFailures();

// How a run of a sweep ended, as its body sees it.
enum RunEnd {
    kComplete,  // the result is complete and right
    kRefused,   // the operation failed cleanly: reported, nothing half-built
    kWrong,     // a wrong or partial result (told on standard error)
};

// Runs body once in a process of its own for every n = 1, 2, ... with the
// allocators of sources failing the n-th request (with every later one too
// when failLater is set), until a run sees fewer than n requests. Each run
// must end with body giving kComplete, with body giving kRefused (only while
// a failure was injected), or through kolib's out-of-memory path: status 3
// with "Out of memory." on standard error. After the last two, afterFailure
// (when given) checks in this process that nothing was left half-built. A
// crash, a hang (ended after two minutes), another status or kWrong is a
// test failure, shown with the run's standard error. The body runs in the
// run's process only: it reports what is wrong on standard error, never
// through the test framework.
//
// A run starts from the state the test's code before the sweep makes, and
// shares no memory with this process: on POSIX its process is a fork at the
// call; on Windows (no fork) it is the test program started again on this one
// test, which runs the test's code again up to this sweep (earlier sweeps of
// the test return an empty result there). So that code must not depend on
// this process's addresses or leave files a run then needs: a run's files go
// in RunDir(), a fresh directory of its own (also its TMPDIR), which
// beforeRun (when given) fills in this process before the run starts and
// which is removed after afterFailure. Several runs go at once.
struct SweepResult {
    long requests = 0;     // allocation requests of one whole run
    long survived = 0;     // runs with a failure injected that ended cleanly
    long outOfMemory = 0;  // of those, runs that ended with status 3
    long refused = 0;      // of those, runs whose operation failed cleanly
};
SweepResult FailEachAllocation(unsigned sources, RunEnd (*body)(void *), void *arg, bool failLater,
                               void (*afterFailure)(void *) = nullptr,
                               void (*beforeRun)(void *) = nullptr);
// The directory of the run under way: in a run's body, and in beforeRun and
// afterFailure for the run they are called for. Empty elsewhere.
const std::string &RunDir();

// True when the counting operator new is linked into the program.
bool CountingNewLinked();
// Blocks given out by the counting operator new and not yet deleted.
long LiveNewBlocks();

namespace detail {
// Called by the counting operator new: true when this request must fail.
bool NewShouldFail(size_t size);
extern bool newLinked;
extern bool newRouted;  // the libraries' operator new reaches the program's
extern long liveNewBlocks;
}  // namespace detail

}  // namespace support

#endif
