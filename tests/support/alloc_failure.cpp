#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/platform_override.h"

namespace support {
namespace detail {
bool newLinked = false;
long liveNewBlocks = 0;
} // namespace detail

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

void *failingMalloc(size_t size) { return decide(size) ? nullptr : state.malloc(size); }
void *failingRealloc(void *p, size_t size) { return decide(size) ? nullptr : state.realloc(p, size); }

} // namespace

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

long AllocFailure::Requests() const { return state.requests; }
long AllocFailure::Injected() const { return state.injected; }
void AllocFailure::Stop() { state.stopped = true; }

bool CountingNewLinked() { return detail::newLinked; }
long LiveNewBlocks() { return detail::liveNewBlocks; }

} // namespace support
