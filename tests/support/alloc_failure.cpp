/*
 * Refuses chosen allocations, and runs a test body once per allocation request so that each in
 * turn is refused. The active injector keeps its plan and counters in one global state; the
 * replaced platform malloc and realloc, and operator new by way of NewShouldFail, ask decide() for
 * a verdict. A sweep gives each request number its own child process, which installs an injector,
 * runs the body and tells how it ended by its exit status. The parent judges the runs in request
 * order until one ends with nothing refused.
 */
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/platform_override.h"
#include "support/process.h"

namespace support {
namespace detail {
// While either flag is false, an injector asked to fail operator new reports a test failure.
bool newLinked = false;
bool newRouted = false;
long liveNewBlocks = 0;
}  // namespace detail

namespace {

// The one active injector's state (injectors do not nest).
struct State {
    bool active;
    unsigned sources;
    FailPlan plan;
    // Requests served are counted too, so requests is at least injected.
    long requests, injected;
    bool stopped;
    void *(*malloc)(size_t);
    void *(*realloc)(void *, size_t);
};
State state;
std::optional<PlatformOverride<void *(*)(size_t)>> mallocOverride;
std::optional<PlatformOverride<void *(*)(void *, size_t)>> reallocOverride;

// Counts a request of a watched source; true when it must fail.
bool decide(size_t size) {
    // A request of another size is served without being counted: plan.at numbers the matching
    // requests only. A plan size of 0 matches every size.
    if (state.plan.size != 0 && size != state.plan.size) return false;
    long n = ++state.requests;
    // With at zero or negative nothing fails, but requests are still counted, as they are after a
    // stop.
    if (state.stopped || state.plan.at <= 0 || n < state.plan.at) return false;
    // With at 3 and times 2, requests 3 and 4 fail and 5 is served again; a negative times never
    // ends the failing.
    if (state.plan.times >= 0 && n >= state.plan.at + state.plan.times) return false;
    state.injected++;
    return true;
}

void *failingMalloc(size_t size) {
    return decide(size) ? nullptr : state.malloc(size);
}
// A refusal leaves the block at p untouched, so the caller still owns it, as with a real realloc
// that fails.
void *failingRealloc(void *p, size_t size) {
    return decide(size) ? nullptr : state.realloc(p, size);
}

}  // namespace

bool detail::NewShouldFail(size_t size) {
    return state.active && (state.sources & kOperatorNew) != 0 && decide(size);
}

AllocFailure::AllocFailure(unsigned sources, FailPlan plan) {
    if (state.active) ADD_FAILURE() << "allocation failure injectors do not nest";
    if ((sources & kOperatorNew) != 0 && !detail::newLinked)
        ADD_FAILURE() << "failing operator new needs testsupport_new linked into the test";
    else if ((sources & kOperatorNew) != 0 && !detail::newRouted)
        ADD_FAILURE() << "the C++ runtime's operator new could not be routed to the program's";
    // Clears the counters and the stop of an earlier injector, so numbering starts again from
    // request 1.
    state = State();
    state.active = true;
    state.sources = sources;
    state.plan = plan;
    if ((sources & kSystemAlloc) != 0) {
        mallocOverride.emplace(&koPlatform::malloc, failingMalloc);
        reallocOverride.emplace(&koPlatform::realloc, failingRealloc);
        // The failing functions pass the requests they serve on to these.
        state.malloc = mallocOverride->previous();
        state.realloc = reallocOverride->previous();
    }
}

// The overrides come off in the reverse order of their setting. The counters stay as they are
// until the next injector resets them.
AllocFailure::~AllocFailure() {
    reallocOverride.reset();
    mallocOverride.reset();
    state.active = false;
}

long AllocFailure::Requests() const {
    return state.requests;
}
long AllocFailure::Injected() const {
    return state.injected;
}
void AllocFailure::Stop() {
    state.stopped = true;
}
// For code that has no injector object at hand; it has the same effect as Stop().
void StopAllocFailures() {
    state.stopped = true;
}

namespace {

// How a run ends, as its process's status (numbers that neither the test
// framework's main nor kolib's exits give).
const int kNothingInjected = 10;  // every request was served: the sweep is over
const int kRefusedStatus = 11;
const int kCompleteStatus = 12;
const int kWrongStatus = 13;
const int kRunSeconds = 120;
// The environment of a run's process: "CALL N", the sweep of the test and
// the failing request; and the run's directory.
const char *const kRunVar = "PCBN_SWEEP_RUN";
const char *const kRunDirVar = "PCBN_SWEEP_DIR";

// Set only around the callbacks and the start of a run in the parent; in a run's own process it
// stays set.
std::string runDir;  // RunDir()

// What a run's process does at the sweep.
struct Run {
    unsigned sources;
    RunEnd (*body)(void *);
    void *arg;
    bool failLater;
    long n;
};

[[noreturn]] void runHere(const Run &run) {
    long injected;
    RunEnd end;
    {
        // For n = 3 this refuses the third request alone, or with failLater the third and all
        // after it.
        AllocFailure fail(run.sources, {run.n, run.failLater ? -1 : 1});
        try {
            end = run.body(run.arg);
        } catch (const std::exception &e) {
            fprintf(stderr, "exception out of the run: %s\n", e.what());
            end = kWrong;
        }
        // Read inside the block, which then ends the injector, so that flushing and exiting below
        // are not refused memory.
        injected = fail.Injected();
    }
    fflush(stdout);
    fflush(stderr);
    // A body that refuses though no request was failed has no excuse, so that counts as wrong too.
    if (end == kWrong || (end == kRefused && injected == 0)) EndThisProcess(kWrongStatus);
    EndThisProcess(end == kRefused ? kRefusedStatus
                   : injected == 0 ? kNothingInjected
                                   : kCompleteStatus);
}

void runInFork(void *arg) {
    runHere(*static_cast<const Run *>(arg));
}

std::string currentTest() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    return t == nullptr ? "" : std::string(t->test_suite_name()) + "." + t->name();
}

// The number of this sweep within its test, counting from 1: the process of
// a run started again runs the test's earlier sweeps on its way.
int sweepOfTest(const std::string &test) {
    // The count lives across calls and restarts when the test's name changes: the second sweep of
    // one test gets 2, the first of the next test gets 1.
    static std::string last;
    static int count = 0;
    if (test != last) {
        last = test;
        count = 0;
    }
    return ++count;
}

// How many runs go at once: they are independent processes.
size_t runsAtOnce() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may give 0 when the number is unknown, which becomes 1 here; 16 cores
    // give 8.
    return std::max(1u, std::min(cores, 8u));
}

}  // namespace

const std::string &RunDir() {
    return runDir;
}

// Plays two parts: in the test's process it starts and judges the runs, while in a run's process
// started again, known by its environment, it performs the one run asked for.
SweepResult FailEachAllocation(unsigned sources, RunEnd (*body)(void *), void *arg, bool failLater,
                               void (*afterFailure)(void *), void (*beforeRun)(void *)) {
    SweepResult result;
    const std::string test = currentTest();
    const int sweep = sweepOfTest(test);
    // In the process of a run started again: this sweep's run, or nothing.
    if (const char *asked = getenv(kRunVar)) {
        int askedSweep = 0;
        long n = 0;
        if (sscanf(asked, "%d %ld", &askedSweep, &n) != 2 || askedSweep < sweep) {
            fprintf(stderr, "the run %s of %s does not reach its sweep\n", asked, test.c_str());
            EndThisProcess(kWrongStatus);
        }
        // When asked for sweep 2, sweep 1 returns an empty result at once and the test goes on to
        // the next.
        if (askedSweep > sweep) return result;  // an earlier sweep: its runs are done
        const char *dir = getenv(kRunDirVar);
        runDir = dir != nullptr ? dir : "";
        // Does not return: the process ends with the run's status.
        runHere(Run{sources, body, arg, failLater, n});
    }

    TempDir runs("pcbn-sweep");
    if (runs.Path().empty()) {
        ADD_FAILURE() << "no directory for the runs of the sweep";
        return result;
    }
    struct Started {
        long n;
        std::unique_ptr<Process> child;
        std::string dir, err;
    };
    // Kept in starting order, so the front is always the lowest request not yet judged.
    std::deque<Started> started;
    Run run{sources, body, arg, failLater, 0};
    const size_t atOnce = runsAtOnce();
    long next = 1;
    const auto endAll = [&] {
        // All are killed before any is waited for, so the waits overlap.
        for (Started &s : started) s.child->Kill();
        started.clear();  // each waited for as it goes
    };
    while (true) {
        // Keeps the pool full; the upper bound stops a body whose requests never run out.
        while (started.size() < atOnce && next <= 1000000) {
            const std::string name = "run" + std::to_string(next);
            Started s{next, std::make_unique<Process>(), runs / name, runs / (name + ".err")};
            if (mkdir(s.dir.c_str(), 0700) != 0) {
                ADD_FAILURE() << "no directory for run " << next;
                endAll();
                return result;
            }
            // Called in the parent, before the child exists, so it can prepare files in the run's
            // directory.
            if (beforeRun != nullptr) {
                runDir = s.dir;
                beforeRun(arg);
                runDir.clear();
            }
            // One Run serves all the children, so its number must be set before each start.
            run.n = next;
            Launch launch;
            // Sweep 2, request 7 gives "2 7", which the child parses back above.
            launch.env = {{kRunVar, std::to_string(sweep) + " " + std::to_string(next)},
                          {kRunDirVar, s.dir},
                          {"TMPDIR", s.dir}};
            launch.in = launch.out = kNullDevice;
            launch.err = s.err;
            runDir = s.dir;  // what a fork takes with it
            const bool ok = s.child->StartTestRun(launch, test, runInFork, &run);
            runDir.clear();
            if (!ok) {
                ADD_FAILURE() << "could not start run " << next << ": " << s.child->Error();
                endAll();
                return result;
            }
            started.push_back(std::move(s));
            next++;
        }
        // Reached only once the bound on runs is used up and all of them are judged.
        if (started.empty()) break;
        Started s = std::move(started.front());
        started.pop_front();
        const std::string end = s.child->Wait(kRunSeconds);
        const int status = s.child->Status();
        const std::string text = Slurp(s.err);
        bool failedCleanly = false;
        if (status == kNothingInjected) {
            // If run 5 is the first with nothing refused, the body makes 4 requests. Runs started
            // beyond it have nothing to add and are killed.
            result.requests = s.n - 1;
            endAll();
            return result;
        } else if (status == kCompleteStatus) {
            result.survived++;
        } else if (status == kRefusedStatus) {
            result.survived++;
            result.refused++;
            // Ending with status 3 and this message is accepted as a clean end, but the text is
            // required too, since the status alone could mean something else.
            failedCleanly = true;
        } else if (status == 3 && text.find("Out of memory.") != std::string::npos) {
            result.survived++;
            result.outOfMemory++;
            failedCleanly = true;
        } else {
            ADD_FAILURE() << "request " << s.n << " refused: the run ended: " << end << "\n"
                          << text;
            endAll();
            return result;
        }
        // Skipped for runs that completed in spite of the refusal; the directory still holds what
        // the run left.
        if (failedCleanly && afterFailure != nullptr) {
            runDir = s.dir;
            afterFailure(arg);
            runDir.clear();
        }
        RemoveTree(s.dir);
    }
    ADD_FAILURE() << "the run never got through";
    return result;
}

bool CountingNewLinked() {
    return detail::newLinked;
}
long LiveNewBlocks() {
    return detail::liveNewBlocks;
}

}  // namespace support
