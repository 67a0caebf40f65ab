// The one reporter of the kolib benchmarks: console output as usual, and the
// time per iteration of every repetition of every benchmark, by name, for the
// ratio table a benchmark prints at the end. A ratio is the median of one
// benchmark's repetitions over the median of its peer's, both measured in the
// same run; the ratio of the fastest repetitions is shown beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            times_[name].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Median and fastest time per iteration of the repetitions of name;
    // false when it did not run.
    bool Stats(const std::string &name, double *median, double *fastest) const {
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return false;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        size_t n = t.size();
        *median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
        *fastest = t[0];
        return true;
    }

    // Number of repetitions of name.
    size_t Repetitions(const std::string &name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second.size();
    }

    // Prints one line of the table: label, the median ratio of a over b, the
    // ratio of the fastest runs, and the goal when one is given. Nothing when
    // either did not run.
    void PrintRatio(const char *label, const std::string &a, const std::string &b,
                    const char *goal = nullptr) const {
        double ma, fa, mb, fb;
        if (!Stats(a, &ma, &fa) || !Stats(b, &mb, &fb) || mb <= 0 || fb <= 0) return;
        printf("  %-44s %7.3f  (min %6.3f, %zu runs)", label, ma / mb, fa / fb,
               std::min(Repetitions(a), Repetitions(b)));
        if (goal) printf("  goal %s", goal);
        printf("\n");
    }

    static void PrintHeader(const char *what) {
        printf("\n%s: median of the repetitions (below 1: kolib is faster)\n", what);
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// Unless the command line says otherwise, five repetitions in random order,
// so that each pair is compared over the same stretch of machine load and a
// median exists. Call before benchmark::Initialize with the program's
// arguments; the returned vector (null-terminated) replaces them.
inline std::vector<char *> BenchArguments(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    bool repsGiven = false;
    for (char *a : args) repsGiven |= strncmp(a, "--benchmark_repetitions", 23) == 0;
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repsGiven) {
        args.insert(args.begin() + 1, interleave);
        args.insert(args.begin() + 1, reps);
    }
    args.push_back(nullptr);
    return args;
}
