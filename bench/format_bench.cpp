// The formatter against the C library's snprintf on three kinds of format:
// a message, a numeric one and a positional one, and a directive whose
// precision far exceeds the buffer. Prints time ratios at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "kolib/format.h"

namespace {

// Each kind of format has its own string here, and the benchmarks of one kind pass it the same
// arguments, so a ratio compares equal output. This one gives "koMem: Error 1234: Attempt to free
// unallocated space".
const char *const kMessage = "%s: %s %d: %s";
// With 3.14159, "abc" and 0xbeef this gives " 3.14|abc     |0000beef": padding on the left,
// padding on the right and zero fill.
const char *const kNumeric = "%5.2f|%-8s|%08x";
// The arguments are taken by number, so "first", "second" comes out as "second first". Numbered
// arguments are a POSIX addition to the C formats.
const char *const kPositional = "%2$s %1$s";

// Shared by the benchmarks that write to a caller's buffer. They run one after another on a single
// thread; registering one with several threads would make them race on it.
char buf[256];

void BM_Message_snprintf(benchmark::State &state) {
    for (auto _ : state) {
        snprintf(buf, sizeof buf, kMessage, "koMem", "Error", 1234,
                 "Attempt to free unallocated space");
        // Makes the compiler treat the buffer as read, so that it cannot drop the formatting as
        // dead work.
        benchmark::DoNotOptimize(buf);
    }
}
void BM_Message_koSnprintf(benchmark::State &state) {
    for (auto _ : state) {
        koSnprintf(buf, sizeof buf, kMessage, "koMem", "Error", 1234,
                   "Attempt to free unallocated space");
        benchmark::DoNotOptimize(buf);
    }
}
// No buffer is passed here, so the returned value is what has to be kept alive.
void BM_Message_koSprintf(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            koSprintf(kMessage, "koMem", "Error", 1234, "Attempt to free unallocated space"));
    }
}

void BM_Numeric_snprintf(benchmark::State &state) {
    for (auto _ : state) {
        snprintf(buf, sizeof buf, kNumeric, 3.14159, "abc", 0xbeef);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_Numeric_koSnprintf(benchmark::State &state) {
    for (auto _ : state) {
        koSnprintf(buf, sizeof buf, kNumeric, 3.14159, "abc", 0xbeef);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_Numeric_koSprintf(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(koSprintf(kNumeric, 3.14159, "abc", 0xbeef));
    }
}

void BM_Positional_snprintf(benchmark::State &state) {
    for (auto _ : state) {
        snprintf(buf, sizeof buf, kPositional, "first", "second");
        benchmark::DoNotOptimize(buf);
    }
}
void BM_Positional_koSnprintf(benchmark::State &state) {
    for (auto _ : state) {
        koSnprintf(buf, sizeof buf, kPositional, "first", "second");
        benchmark::DoNotOptimize(buf);
    }
}
void BM_Positional_koSprintf(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(koSprintf(kPositional, "first", "second"));
    }
}

// A precision of 100,000 digits into a 32-byte buffer: the C library builds
// every digit, the formatter only what the buffer takes. (Not a literal, so
// that the compiler does not warn of the cut it is about.)
char kLongPrecision[] = "%.100000f";

void BM_LongPrecision_snprintf(benchmark::State &state) {
    for (auto _ : state) {
        // The limit is 32, not sizeof buf: at most 31 characters and the terminator are stored,
        // while the full result would be 100,002 characters ("0." and the digits).
        snprintf(buf, 32, kLongPrecision, 1.0 / 3);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_LongPrecision_koSnprintf(benchmark::State &state) {
    for (auto _ : state) {
        koSnprintf(buf, 32, kLongPrecision, 1.0 / 3);
        benchmark::DoNotOptimize(buf);
    }
}

}  // namespace

// The function names serve as keys: main puts the same names together from their parts to find the
// times, so a renamed benchmark must be renamed there too.
BENCHMARK(BM_Message_snprintf)->MinTime(0.2);
BENCHMARK(BM_Message_koSnprintf)->MinTime(0.2);
BENCHMARK(BM_Message_koSprintf)->MinTime(0.2);
BENCHMARK(BM_Numeric_snprintf)->MinTime(0.2);
BENCHMARK(BM_Numeric_koSnprintf)->MinTime(0.2);
BENCHMARK(BM_Numeric_koSprintf)->MinTime(0.2);
BENCHMARK(BM_Positional_snprintf)->MinTime(0.2);
BENCHMARK(BM_Positional_koSnprintf)->MinTime(0.2);
BENCHMARK(BM_Positional_koSprintf)->MinTime(0.2);
BENCHMARK(BM_LongPrecision_snprintf)->MinTime(0.2);
BENCHMARK(BM_LongPrecision_koSnprintf)->MinTime(0.2);

int main(int argc, char **argv) {
    std::vector<char *> args = BenchArguments(argc, argv);
    // Leaves the last element of args out of the count, as argc leaves out the null pointer that
    // ends argv.
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    // The runs must come before the PrintRatio calls, which take their times from this reporter.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    RatioReporter::PrintHeader("kolib time / snprintf time");
    // Each kind is the middle part of the benchmark names: "Message" gives the base "BM_Message_",
    // and so BM_Message_koSnprintf over BM_Message_snprintf.
    for (const char *kind : {"Message", "Numeric", "Positional", "LongPrecision"}) {
        std::string base = std::string("BM_") + kind + "_";
        reporter.PrintRatio((std::string(kind) + ": koSnprintf").c_str(), base + "koSnprintf",
                            base + "snprintf");
        reporter.PrintRatio((std::string(kind) + ": koSprintf").c_str(), base + "koSprintf",
                            base + "snprintf");
    }
    benchmark::Shutdown();
    return 0;
}
