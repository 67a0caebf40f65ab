// Regular expressions against the C library's regcomp/regexec and std::regex:
// compiling and matching the format directive pattern, the version pattern,
// a search through a 1 KB text, and patterns on which plain backtracking
// takes exponential time (std::regex, a backtracking engine, sits those
// out). Prints time ratios at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <regex.h>
#include <stdio.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kolib/regexp.h"

namespace {

// Optional position, flags, width and precision, then the conversion. "%-08.3ld" splits into flags
// "-0", width 8, precision ".3" and "ld"; "%2$*1$d" has position 2 and takes its width from "*1$";
// "%q" fails at the conversion.
const char kDirective[] =
    "^%(([1-9][0-9]?)\\$)?([-+ #0]*)?([0-9]*|\\*|\\*[1-9][0-9]?\\$)?"
    "(\\.([0-9]*|\\*|\\*[1-9][0-9]?\\$))?([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])";
// Anchored at both ends with three numbers required, so "5.0" is the subject that does not match.
const char kVersion[] = "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$";
const char kSearch[] = "net ([A-Z]+[0-9]+)_clk";

struct Workload {
    const char *name;
    const char *pattern;
    std::vector<std::string> subjects;
    bool withStd;  // std::regex takes part
};

std::string searchText() {
    // About 1 KB of netlist-like prose with the one match near the end.
    std::string t;
    const char *words[] = {"component ", "pin ",   "net ",    "signal ", "U12 ", "R7 ",
                           "netlist ",   "board ", "device ", "GND ",    "VCC ", "_clk "};
    // 7 and 12 have no common factor, so the index visits all twelve words before repeating: 0, 7,
    // 2, 9 and so on. Each round contains "net GND ", a false start for kSearch that breaks off
    // where a digit is needed.
    for (int i = 0; t.size() < 1000; i++) t += words[(i * 7) % 12];
    t += "net CPU1_clk end";
    return t;
}

const std::vector<Workload> &workloads() {
    // Static because the registered benchmarks keep pointers to the elements until they run; the
    // vector must not change after registration. Of the last three subjects NestedPlus has no
    // match, AltStar matches at the final "b", and DotPlus matches "bXcX" once the greedy part has
    // given back the tail.
    static const std::vector<Workload> w = {
        {"Directive", kDirective, {"%-08.3ld", "%2$*1$d", "%5.2f", "%s", "%Lx", "%q"}, true},
        {"Version", kVersion, {"5.0.0", "12.3.45", "5.0", "1234567.0.0"}, true},
        {"Search1K", kSearch, {searchText()}, true},
        // 2^31 paths and more for plain backtracking
        {"NestedPlus", "(a+)+b", {std::string(31, 'a')}, false},
        {"AltStar", "(a|aa)*b", {std::string(31, 'a') + "cb"}, false},
        {"DotPlus", ".X(.+)+X", {"bbbbXcX" + std::string(31, 'a')}, false},
    };
    return w;
}

// ---------------------------------------------------------------------------

void BM_CompileKolib(benchmark::State &state, const Workload *w) {
    for (auto _ : state) {
        koRegexp *r = koRegexpCompile(w->pattern);
        benchmark::DoNotOptimize(r);
        // Freed in every iteration, so the time covers building and releasing, as it does for the
        // two peers.
        koRegexpFree(r);
    }
}

void BM_CompileRegcomp(benchmark::State &state, const Workload *w) {
    for (auto _ : state) {
        regex_t re;
        // The patterns use +, ?, | and bare parentheses as operators, which POSIX gives them only
        // in the extended syntax.
        if (regcomp(&re, w->pattern, REG_EXTENDED) != 0) state.SkipWithError("regcomp");
        benchmark::DoNotOptimize(&re);
        regfree(&re);
    }
}

void BM_CompileStd(benchmark::State &state, const Workload *w) {
    for (auto _ : state) {
        std::regex re(w->pattern);
        benchmark::DoNotOptimize(&re);
    }
}

void BM_ExecKolib(benchmark::State &state, const Workload *w) {
    // Compiled once outside the loop, so only matching is timed. An iteration runs all subjects of
    // the workload, six for Directive and one for Search1K.
    koRegexp *r = koRegexpCompile(w->pattern);
    koRegexpMatch m;
    for (auto _ : state)
        for (const auto &s : w->subjects) benchmark::DoNotOptimize(koRegexpExec(r, &m, s.c_str()));
    koRegexpFree(r);
}

void BM_ExecRegexec(benchmark::State &state, const Workload *w) {
    regex_t re;
    if (regcomp(&re, w->pattern, REG_EXTENDED) != 0) {
        state.SkipWithError("regcomp");
        return;
    }
    // Room for the whole match and nine groups; the largest pattern here, kDirective, has seven.
    regmatch_t m[10];
    for (auto _ : state)
        for (const auto &s : w->subjects)
            benchmark::DoNotOptimize(regexec(&re, s.c_str(), 10, m, 0));
    regfree(&re);
}

void BM_ExecStd(benchmark::State &state, const Workload *w) {
    std::regex re(w->pattern);
    std::cmatch m;
    for (auto _ : state)
        for (const auto &s : w->subjects)
            benchmark::DoNotOptimize(std::regex_search(s.c_str(), m, re));
}

// Checks once that the three engines agree on every subject, so the timings
// compare the same work.
bool enginesAgree() {
    // Compares only whether a subject matches, not where or with which groups. The result of
    // koRegexpExec is compared directly with 0 or 1, so a match has to be reported as exactly 1.
    bool ok = true;
    for (const auto &w : workloads()) {
        koRegexp *r = koRegexpCompile(w.pattern);
        regex_t re;
        regcomp(&re, w.pattern, REG_EXTENDED);
        std::regex sre(w.pattern);
        for (const auto &s : w.subjects) {
            koRegexpMatch m;
            regmatch_t pm[10];
            std::cmatch sm;
            int a = koRegexpExec(r, &m, s.c_str());
            int b = regexec(&re, s.c_str(), 10, pm, 0) == 0;
            // Without std::regex its answer is set to that of kolib, so the comparison rests on
            // regexec alone and the exponential search is never started.
            int c = w.withStd ? (int)std::regex_search(s.c_str(), sm, sre) : a;
            if (a != b || a != c) {
                fprintf(stderr, "engines disagree: %s on %s (%d %d %d)\n", w.name, s.c_str(), a, b,
                        c);
                // Carries on after a mismatch, so that one run lists every disagreement.
                ok = false;
            }
        }
        regfree(&re);
        koRegexpFree(r);
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (!enginesAgree()) return 1;
    for (const auto &w : workloads()) {
        // Names have the form operation/workload/engine, as in "Exec/Version/regexec". The loop
        // that prints the table builds the same strings again, so the two places must change
        // together.
        std::string n = w.name;
        benchmark::RegisterBenchmark(("Compile/" + n + "/kolib").c_str(), BM_CompileKolib, &w)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark(("Compile/" + n + "/regcomp").c_str(), BM_CompileRegcomp, &w)
            ->MinTime(0.1);
        if (w.withStd)
            benchmark::RegisterBenchmark(("Compile/" + n + "/std_regex").c_str(), BM_CompileStd, &w)
                ->MinTime(0.1);
        benchmark::RegisterBenchmark(("Exec/" + n + "/kolib").c_str(), BM_ExecKolib, &w)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark(("Exec/" + n + "/regexec").c_str(), BM_ExecRegexec, &w)
            ->MinTime(0.1);
        if (w.withStd)
            benchmark::RegisterBenchmark(("Exec/" + n + "/std_regex").c_str(), BM_ExecStd, &w)
                ->MinTime(0.1);
    }
    std::vector<char *> args = BenchArguments(argc, argv);
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    RatioReporter::PrintHeader("kolib time / other time");
    for (const char *op : {"Compile", "Exec"}) {
        for (const auto &w : workloads()) {
            std::string what = std::string(op) + "/" + w.name, base = what + "/";
            // Each operation has its own POSIX peer: "Compile/Version/kolib" is set against
            // "Compile/Version/regcomp", and the Exec line against regexec.
            const char *other = std::string(op) == "Compile" ? "regcomp" : "regexec";
            reporter.PrintRatio((what + " vs " + other).c_str(), base + "kolib", base + other);
            // For workloads without std::regex no such benchmark was registered, so PrintRatio
            // finds no times and prints no line.
            reporter.PrintRatio((what + " vs std::regex").c_str(), base + "kolib",
                                base + "std_regex");
        }
    }
    benchmark::Shutdown();
    return 0;
}
