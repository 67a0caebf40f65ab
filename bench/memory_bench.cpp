// Free lists against the C library: koMemFlAlloc/koMemFlFree of 8 to 160
// bytes against malloc/free, over a working set of 10,000 live blocks of which
// one, chosen at random, is replaced per step. Prints the time ratio at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <stdint.h>
#include <stdlib.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kolib/memory.h"

namespace {

const int kLive = 10000;
// Must stay a power of two, because the loops wrap their index with & (kSteps - 1): step 65536 is
// step 0 again.
const int kSteps = 1 << 16;  // precomputed (slot, size) replacements, replayed

// The size is that of the new block; the size of the block being replaced is kept by the benchmark
// itself.
struct Step {
    int slot;
    int size;
};

// Drawn from a fixed seed, so both benchmarks replay the same sizes and slots, and so does every
// run of the program.
struct Workload {
    std::vector<Step> steps;
    std::vector<int> initialSizes;
    Workload() {
        // The seed must not be zero: the shifts and xors below would then yield zero for ever.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        auto next = [&x]() {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        // next() % 153 is 0 to 152, so the sizes run from 8 to 160 inclusive.
        for (int i = 0; i < kLive; i++) initialSizes.push_back(8 + (int)(next() % 153));
        for (int i = 0; i < kSteps; i++)
            steps.push_back({(int)(next() % kLive), 8 + (int)(next() % 153)});
    }
};

const Workload &workload() {
    // Built on the first call, which each benchmark makes before its timed loop.
    static Workload w;
    return w;
}

// Touch the block the way a caller would: write its first and last byte.
inline void touch(void *p, int size) {
    static_cast<char *>(p)[0] = 1;
    // Needs a size of at least 1; for 160 bytes this writes offset 159.
    static_cast<char *>(p)[size - 1] = 2;
}

void BM_MemFl(benchmark::State &state) {
    StampRun(state);
    const Workload &w = workload();
    std::vector<void *> blocks(kLive);
    // A copy, since each step changes the size held for its slot.
    std::vector<int> sizes(w.initialSizes);
    for (int i = 0; i < kLive; i++) {
        blocks[i] = koMemFlAlloc(sizes[i], "bench");
        touch(blocks[i], sizes[i]);
    }
    size_t k = 0;
    for (auto _ : state) {
        const Step &s = w.steps[k++ & (kSteps - 1)];
        // The block goes back with the size it was allocated with, not with s.size, which is for
        // its successor. Freeing first leaves 9,999 live blocks for a moment and lets the
        // allocator reuse this one.
        koMemFlFree(blocks[s.slot], sizes[s.slot]);
        void *p = koMemFlAlloc(s.size, "bench");
        touch(p, s.size);
        blocks[s.slot] = p;
        sizes[s.slot] = s.size;
    }
    benchmark::DoNotOptimize(blocks.data());
    // The sizes are by now those of the last replacements, not the initial ones.
    for (int i = 0; i < kLive; i++) koMemFlFree(blocks[i], sizes[i]);
    // One item is a free and an allocation together.
    state.SetItemsProcessed(state.iterations());
}

void BM_Malloc(benchmark::State &state) {
    StampRun(state);
    const Workload &w = workload();
    std::vector<void *> blocks(kLive);
    std::vector<int> sizes(w.initialSizes);
    for (int i = 0; i < kLive; i++) {
        blocks[i] = malloc((size_t)sizes[i]);
        touch(blocks[i], sizes[i]);
    }
    size_t k = 0;
    for (auto _ : state) {
        const Step &s = w.steps[k++ & (kSteps - 1)];
        free(blocks[s.slot]);
        void *p = malloc((size_t)s.size);
        touch(p, s.size);
        blocks[s.slot] = p;
        // free needs no size, but keeping it gives both loops the same bookkeeping.
        sizes[s.slot] = s.size;
    }
    benchmark::DoNotOptimize(blocks.data());
    for (int i = 0; i < kLive; i++) free(blocks[i]);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemFl);
BENCHMARK(BM_Malloc);

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args = BenchArguments(argc, argv);
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    // A mistyped option ends the program here, before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    RatioReporter::PrintHeader("kolib time / C library time");
    // The ratio is free lists over malloc, so below 1 the free lists are faster.
    reporter.PrintRatio("koMemFlAlloc+koMemFlFree vs malloc+free", "BM_MemFl", "BM_Malloc",
                        "<= 0.50");
    benchmark::Shutdown();
    return 0;
}
