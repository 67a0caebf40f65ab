#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>

#include "support/platform_override.h"

namespace support {
namespace detail {
bool newLinked = false;
long liveNewBlocks = 0;
}  // namespace detail

namespace {

// The one active injector's state (injectors do not nest).
struct State {
    bool active;
    unsigned sources;
    FailPlan plan;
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
    if (state.plan.size != 0 && size != state.plan.size) return false;
    long n = ++state.requests;
    if (state.stopped || state.plan.at <= 0 || n < state.plan.at) return false;
    if (state.plan.times >= 0 && n >= state.plan.at + state.plan.times) return false;
    state.injected++;
    return true;
}

void *failingMalloc(size_t size) {
    return decide(size) ? nullptr : state.malloc(size);
}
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
    state = State();
    state.active = true;
    state.sources = sources;
    state.plan = plan;
    if ((sources & kSystemAlloc) != 0) {
        mallocOverride.emplace(&koPlatform::malloc, failingMalloc);
        reallocOverride.emplace(&koPlatform::realloc, failingRealloc);
        state.malloc = mallocOverride->previous();
        state.realloc = reallocOverride->previous();
    }
}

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
void StopAllocFailures() {
    state.stopped = true;
}

namespace {

// The end of a run whose every request was served: the sweep is over.
const int kNothingInjected = 10;
const int kRefusedStatus = 11;

std::string readAll(FILE *f) {
    std::string out;
    fflush(f);
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

}  // namespace

SweepResult FailEachAllocation(unsigned sources, RunEnd (*body)(void *), void *arg, bool failLater,
                               void (*afterFailure)(void *)) {
    SweepResult result;
    fflush(stdout);
    fflush(stderr);
    for (long n = 1; n <= 1000000; n++) {
        FILE *err = tmpfile();
        if (err == nullptr) {
            ADD_FAILURE() << "no temporary file for the standard error of a run";
            return result;
        }
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fileno(err), 2);
            alarm(120);  // a run that hangs ends by SIGALRM and is reported
            long injected;
            RunEnd end;
            {
                AllocFailure fail(sources, {n, failLater ? -1 : 1});
                try {
                    end = body(arg);
                } catch (const std::exception &e) {
                    fprintf(stderr, "exception out of the run: %s\n", e.what());
                    end = kWrong;
                }
                injected = fail.Injected();
            }
            fflush(stdout);
            if (end == kWrong || (end == kRefused && injected == 0)) _exit(1);
            _exit(end == kRefused ? kRefusedStatus : injected == 0 ? kNothingInjected : 0);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            fclose(err);
            ADD_FAILURE() << "could not run request " << n;
            return result;
        }
        std::string text = readAll(err);
        fclose(err);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNothingInjected) {
            result.requests = n - 1;
            return result;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            result.survived++;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == kRefusedStatus) {
            result.survived++;
            result.refused++;
            if (afterFailure != nullptr) afterFailure(arg);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3 &&
                   text.find("Out of memory.") != std::string::npos) {
            result.survived++;
            result.outOfMemory++;
            if (afterFailure != nullptr) afterFailure(arg);
        } else {
            ADD_FAILURE() << "request " << n << " refused: "
                          << (WIFSIGNALED(status)
                                  ? "killed by signal " + std::to_string(WTERMSIG(status))
                                  : "status " + std::to_string(WEXITSTATUS(status)))
                          << "\n"
                          << text;
            return result;
        }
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
