// The formatter against the C library's snprintf on three kinds of format:
// a message, a numeric one and a positional one. Each pair reports the
// ratio of the formatter's time to snprintf's in the "ratio" counter of the
// formatter's line (computed from the snprintf run of the same format).
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <chrono>
#include <map>
#include <string>

#include "kolib/format.h"

namespace {

std::map<std::string, double> &baseline() {
    static std::map<std::string, double> times;
    return times;
}

// Nanoseconds per iteration of a finished run.
double perIteration(const benchmark::State &state, double seconds) {
    return state.iterations() ? seconds * 1e9 / (double)state.iterations() : 0;
}

template <class F>
void timed(benchmark::State &state, const char *key, bool isBaseline, F body) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
    double ns = perIteration(state, elapsed.count());
    if (isBaseline) {
        baseline()[key] = ns;
    } else if (baseline().count(key) && baseline()[key] > 0) {
        state.counters["ratio"] = ns / baseline()[key];
    }
}

const char *const kMessage = "%s: %s %d: %s";
const char *const kNumeric = "%5.2f|%-8s|%08x";
const char *const kPositional = "%2$s %1$s";

char buf[256];

void BM_Message_snprintf(benchmark::State &state) {
    timed(state, "message", true, [] {
        snprintf(buf, sizeof buf, kMessage, "koMem", "Error", 1234, "Attempt to free unallocated space");
        benchmark::DoNotOptimize(buf);
    });
}
void BM_Message_koSnprintf(benchmark::State &state) {
    timed(state, "message", false, [] {
        koSnprintf(buf, sizeof buf, kMessage, "koMem", "Error", 1234, "Attempt to free unallocated space");
        benchmark::DoNotOptimize(buf);
    });
}
void BM_Message_koSprintf(benchmark::State &state) {
    timed(state, "message", false, [] {
        benchmark::DoNotOptimize(koSprintf(kMessage, "koMem", "Error", 1234, "Attempt to free unallocated space"));
    });
}

void BM_Numeric_snprintf(benchmark::State &state) {
    timed(state, "numeric", true, [] {
        snprintf(buf, sizeof buf, kNumeric, 3.14159, "abc", 0xbeef);
        benchmark::DoNotOptimize(buf);
    });
}
void BM_Numeric_koSnprintf(benchmark::State &state) {
    timed(state, "numeric", false, [] {
        koSnprintf(buf, sizeof buf, kNumeric, 3.14159, "abc", 0xbeef);
        benchmark::DoNotOptimize(buf);
    });
}
void BM_Numeric_koSprintf(benchmark::State &state) {
    timed(state, "numeric", false, [] {
        benchmark::DoNotOptimize(koSprintf(kNumeric, 3.14159, "abc", 0xbeef));
    });
}

void BM_Positional_snprintf(benchmark::State &state) {
    timed(state, "positional", true, [] {
        snprintf(buf, sizeof buf, kPositional, "first", "second");
        benchmark::DoNotOptimize(buf);
    });
}
void BM_Positional_koSnprintf(benchmark::State &state) {
    timed(state, "positional", false, [] {
        koSnprintf(buf, sizeof buf, kPositional, "first", "second");
        benchmark::DoNotOptimize(buf);
    });
}
void BM_Positional_koSprintf(benchmark::State &state) {
    timed(state, "positional", false, [] {
        benchmark::DoNotOptimize(koSprintf(kPositional, "first", "second"));
    });
}

} // namespace

// Registered in order: each snprintf baseline runs before the formatter's runs.
BENCHMARK(BM_Message_snprintf)->MinTime(0.2);
BENCHMARK(BM_Message_koSnprintf)->MinTime(0.2);
BENCHMARK(BM_Message_koSprintf)->MinTime(0.2);
BENCHMARK(BM_Numeric_snprintf)->MinTime(0.2);
BENCHMARK(BM_Numeric_koSnprintf)->MinTime(0.2);
BENCHMARK(BM_Numeric_koSprintf)->MinTime(0.2);
BENCHMARK(BM_Positional_snprintf)->MinTime(0.2);
BENCHMARK(BM_Positional_koSnprintf)->MinTime(0.2);
BENCHMARK(BM_Positional_koSprintf)->MinTime(0.2);

BENCHMARK_MAIN();
