// The one reporter of the kolib benchmarks: console output as usual, and the
// time per iteration of every repetition of every benchmark, by name, for the
// ratio table a benchmark prints at the end. A ratio is the median of one
// benchmark's repetitions over the median of its peer's, both measured in the
// same run; the ratio of the fastest repetitions is shown beside it, and,
// for benchmarks that stamp their runs (StampRun), the median of the ratios
// of runs paired in the order they were made: the k-th repetition of one
// against the k-th of its peer, which ran at nearly the same time and so
// under nearly the same load of the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// Marks the run of a benchmark with its place among all runs of the
// program, for the paired ratios. Call once in the benchmark function.
inline void StampRun(benchmark::State &state) {
    static int made = 0;
    state.counters["run"] = ++made;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            times_[name].push_back(r.GetAdjustedRealTime());
            auto stamp = r.counters.find("run");
            if (stamp != r.counters.end())
                stamped_[name].push_back({stamp->second.value, r.GetAdjustedRealTime()});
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

    // Median of the ratios of the runs of a and b paired in the order they
    // were made; false unless both stamped the same number of runs.
    bool PairedMedian(const std::string &a, const std::string &b, double *median) const {
        auto ia = stamped_.find(a), ib = stamped_.find(b);
        if (ia == stamped_.end() || ib == stamped_.end()) return false;
        std::vector<std::pair<double, double>> ra = ia->second, rb = ib->second;
        if (ra.empty() || ra.size() != rb.size()) return false;
        std::sort(ra.begin(), ra.end());
        std::sort(rb.begin(), rb.end());
        std::vector<double> q;
        for (size_t k = 0; k < ra.size(); k++)
            if (rb[k].second > 0) q.push_back(ra[k].second / rb[k].second);
        if (q.empty()) return false;
        std::sort(q.begin(), q.end());
        size_t n = q.size();
        *median = n % 2 ? q[n / 2] : (q[n / 2 - 1] + q[n / 2]) / 2;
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
        printf("  %-44s %7.3f  (min %6.3f, %zu runs", label, ma / mb, fa / fb,
               std::min(Repetitions(a), Repetitions(b)));
        double paired;
        if (PairedMedian(a, b, &paired)) printf(", paired %6.3f", paired);
        printf(")");
        if (goal) printf("  goal %s", goal);
        printf("\n");
    }

    static void PrintHeader(const char *what) {
        printf("\n%s: median of the repetitions (below 1: kolib is faster)\n", what);
    }

private:
    std::map<std::string, std::vector<double>> times_;
    // (stamp, time per iteration) of the stamped runs, by name.
    std::map<std::string, std::vector<std::pair<double, double>>> stamped_;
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
