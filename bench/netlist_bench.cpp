// The netlist writer and the pcbnetlist tool on a synthetic board, against
// what a user would otherwise do: qsort with a plain strcmp comparison and
// one fwrite of the same bytes; sort(1) of the pins as net;component;pin
// lines, in natural order (sort -V, which gives the tool's order) and
// bytewise.
//
// Board of N components: 10 pins each, on N * 2 nets (every net gets exactly
// five pins, spread over the board), 64 device types in 5 groupings, one
// function per component on its device's symbol. At N = 100000: 1,000,000
// pins on 200,000 nets.
//
// The commands run first, in paired rounds: each round runs every command of
// a size once, in an order that turns from round to round, and a ratio is
// taken within each round; the table gives the fastest and the median ratio
// of the rounds. Options of its own (before the benchmark library's):
//   --netlist_rounds=N        rounds of the commands (5)
//   --netlist_sizes=A,B,...   components of the boards run (10000,100000,400000)
//   --netlist_commands=0      skip the commands
// The files go to TMPDIR (tmpfs is best: the disk is not measured).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NetlistWriter.h"
#include "toolkit/builder.h"
#include "toolkit/toolkit.h"

extern char **environ;

namespace {

constexpr int kPinsPerComponent = 10;
constexpr int kDeviceTypes = 64;
constexpr int kGroupings = 5;
constexpr int kFullSize = 100000;

// The net of global pin k: a bijection of the pins scattered over the nets,
// five pins per net.
int NetOf(long k, long pins) {
    const long nets = pins / 5;
    return static_cast<int>(((k * 7919 + 12345) % pins) % nets);
}

// Temporary directories made by the run, removed at its end.
std::vector<std::string> &TempDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

std::string TempDir(const char *what) {
    std::string tmpl = (std::filesystem::temp_directory_path() / what).string() + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        std::exit(1);
    }
    TempDirs().push_back(tmpl);
    return tmpl;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- the board in memory ----

struct MemBoard {
    std::unique_ptr<ToolkitView> view;
    kbCfgInfoST *cfg = nullptr;
    kbObj board = nullptr;
    std::vector<kbObj> pins;  // in board order
    std::string outDir;
    std::string output;  // the writer's bytes: part list, device records, net list
};

MemBoard &Board(int components) {
    static std::map<int, std::unique_ptr<MemBoard>> boards;
    auto &slot = boards[components];
    if (slot) return *slot;
    slot = std::make_unique<MemBoard>();
    MemBoard &m = *slot;
    m.view = std::make_unique<ToolkitView>();
    tlk::BoardBuilder b(*m.view, "BENCH");
    m.cfg = m.view->GetCfgID();
    m.board = b.Board();
    m.outDir = TempDir("netlist_bench");
    tlk::CfgSetOutputDir(m.cfg, m.outDir.c_str());

    std::vector<kbObj> symbols;
    for (int d = 0; d < kDeviceTypes; d++) {
        kbObj s = b.Symbol(("S" + std::to_string(d)).c_str());
        for (const char *def : {"A", "B", "C", "Y"}) b.PinDef(s, def);
        symbols.push_back(s);
    }
    const long pins = static_cast<long>(components) * kPinsPerComponent;
    std::vector<kbObj> nets(pins / 5);
    for (size_t j = 0; j < nets.size(); j++) nets[j] = b.Net(("N" + std::to_string(j)).c_str());
    m.pins.reserve(pins);
    for (int i = 0; i < components; i++) {
        const int dev = i % kDeviceTypes;
        kbObj c =
            b.Component(("U" + std::to_string(i + 1)).c_str(), ("D" + std::to_string(dev)).c_str(),
                        ("G" + std::to_string(i % kGroupings)).c_str());
        kbObj own[kPinsPerComponent];
        for (int p = 0; p < kPinsPerComponent; p++) {
            const long k = static_cast<long>(i) * kPinsPerComponent + p;
            own[p] = b.Pin(c, std::to_string(p + 1).c_str(), nets[NetOf(k, pins)]);
            m.pins.push_back(own[p]);
        }
        b.Function(c, symbols[dev], {own[0], own[1], own[2], own[3]});
    }
    if (WriteNetlist(m.cfg, m.board) != 1) {
        fprintf(stderr, "netlist_bench: the writer failed on the synthetic board\n");
        std::exit(1);
    }
    m.output = ReadFile(m.outDir + "/parts.lst") + ReadFile(m.outDir + "/devices.lst") +
               ReadFile(m.outDir + "/nets.lst");
    return m;
}

// ---- the writer against qsort + fwrite ----

void BM_WriteNetlist(benchmark::State &state) {
    MemBoard &m = Board(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (WriteNetlist(m.cfg, m.board) != 1) state.SkipWithError("WriteNetlist failed");
    state.SetComplexityN(static_cast<int64_t>(m.pins.size()));
    state.counters["pins"] = static_cast<double>(m.pins.size());
    state.counters["bytes"] = static_cast<double>(m.output.size());
}

const char *OrEmpty(const char *s) {
    return s != nullptr ? s : "";
}

// Three keys by plain strcmp: net name, component name, pin name.
int PlainComparePins(const void *a, const void *b) {
    kbObj pa = *static_cast<const kbObj *>(a);
    kbObj pb = *static_cast<const kbObj *>(b);
    int r = strcmp(OrEmpty(kpbGetName(kpbGet(pa, KB_KIND_NET))),
                   OrEmpty(kpbGetName(kpbGet(pb, KB_KIND_NET))));
    if (r != 0) return r;
    r = strcmp(OrEmpty(kpbGetName(kbUtlFGet(pa, KB_KIND_COMPONENT))),
               OrEmpty(kpbGetName(kbUtlFGet(pb, KB_KIND_COMPONENT))));
    if (r != 0) return r;
    return strcmp(OrEmpty(kpbGetName(pa)), OrEmpty(kpbGetName(pb)));
}

void BM_QsortStrcmpAndFwrite(benchmark::State &state) {
    MemBoard &m = Board(static_cast<int>(state.range(0)));
    const std::string path = m.outDir + "/plain.out";
    std::vector<kbObj> pins;
    for (auto _ : state) {
        pins = m.pins;
        qsort(pins.data(), pins.size(), sizeof(kbObj), PlainComparePins);
        FILE *f = fopen(path.c_str(), "w");
        if (f == nullptr || fwrite(m.output.data(), 1, m.output.size(), f) != m.output.size() ||
            fclose(f) != 0)
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(pins.data());
    }
    state.SetComplexityN(static_cast<int64_t>(m.pins.size()));
}

BENCHMARK(BM_WriteNetlist)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(kFullSize)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_QsortStrcmpAndFwrite)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(kFullSize)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// ---- pcbnetlist end to end against sort(1) ----

struct Files {
    std::string design, lines, out;
    long pins = 0;
};

// A board of that many components as a design file, and its pins as
// net;component;pin lines. prefix goes before every net and component name
// (the long shared prefix of generated names).
Files BoardFiles(int components, const std::string &prefix) {
    Files f;
    const std::string dir = TempDir("netlist_bench_files");
    f.design = dir + "/BENCH.design";
    f.lines = dir + "/pins.txt";
    f.out = dir + "/out";
    f.pins = static_cast<long>(components) * kPinsPerComponent;
    std::filesystem::create_directory(f.out);
    FILE *d = fopen(f.design.c_str(), "w");
    FILE *l = fopen(f.lines.c_str(), "w");
    if (d == nullptr || l == nullptr) {
        perror("netlist_bench");
        std::exit(1);
    }
    const char *p = prefix.c_str();
    fprintf(d, "design BENCH\n");
    for (int s = 0; s < kDeviceTypes; s++)
        fprintf(d, "symbol S%d\n  pindef A\n  pindef B\n  pindef C\n  pindef Y\n", s);
    for (int i = 0; i < components; i++) {
        const int dev = i % kDeviceTypes;
        fprintf(d, "component %sU%d D%d G%d\n", p, i + 1, dev, i % kGroupings);
        for (int k = 0; k < kPinsPerComponent; k++) {
            const int net = NetOf(static_cast<long>(i) * kPinsPerComponent + k, f.pins);
            fprintf(d, "  pin %d %sN%d\n", k + 1, p, net);
            fprintf(l, "%sN%d;%sU%d;%d\n", p, net, p, i + 1, k + 1);
        }
        fprintf(d, "  function S%d 1 2 3 4\n", dev);
    }
    if (fclose(d) != 0 || fclose(l) != 0) {
        perror("netlist_bench");
        std::exit(1);
    }
    return f;
}

struct Outcome {
    double seconds = -1;  // wall time; negative: it did not run or failed
    long peak = 0;        // peak resident bytes
};

double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs argv with the extra environment entries, standard output to
// /dev/null: its wall time and the child's peak resident memory.
Outcome RunCommand(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e != nullptr; e++) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Outcome o;
    const double start = Now();
    pid_t pid;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return o;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return o;
    o.seconds = Now() - start;
    o.peak = usage.ru_maxrss * 1024L;
    return o;
}

// One command of the table, with what each round measured.
struct Command {
    std::string label;
    std::vector<std::string> args, env;
    long pins = 0;
    std::vector<Outcome> runs;
};

std::string Label(const char *what, long pins) {
    return std::string(what) + " " + std::to_string(pins) + " pins";
}

// The threads the tool's sorts use by default: the processors it may run on.
long DefaultThreads() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<long>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The fastest and the median of the per-round ratios a / b; false when a
// round lacks either.
bool RoundRatios(const Command &a, const Command &b, double *fastest, double *median) {
    std::vector<double> r;
    for (size_t i = 0; i < a.runs.size() && i < b.runs.size(); i++) {
        if (a.runs[i].seconds <= 0 || b.runs[i].seconds <= 0) return false;
        r.push_back(a.runs[i].seconds / b.runs[i].seconds);
    }
    if (r.empty()) return false;
    std::sort(r.begin(), r.end());
    *fastest = r[0];
    *median = r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    return true;
}

double MedianSeconds(const Command &c) {
    std::vector<double> t;
    for (const Outcome &o : c.runs) t.push_back(o.seconds);
    std::sort(t.begin(), t.end());
    if (t.empty()) return -1;
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

long MaxPeak(const Command &c) {
    long m = 0;
    for (const Outcome &o : c.runs) m = std::max(m, o.peak);
    return m;
}

void PrintRatio(const char *what, const Command &a, const Command &b, double goal) {
    double fastest, median;
    if (!RoundRatios(a, b, &fastest, &median)) {
        printf("  %-62s failed\n", what);
        return;
    }
    printf("  %-62s %6.3f (min %6.3f, %zu rounds)  goal <= %.2f: %s\n", what, median, fastest,
           a.runs.size(), goal, median <= goal ? "met" : "not met");
}

// The commands of every size, in paired rounds, and their table.
void RunCommands(const std::vector<int> &sizes, int rounds) {
#ifndef PCBNETLIST_PATH
    printf("pcbnetlist is not built: no commands run\n");
    return;
#else
    const std::string tool = PCBNETLIST_PATH, sort = "/usr/bin/sort";
    const std::string longPrefix =
        std::string(196, 'p') + "/x/";  // 199 characters, then the short name
    struct Size {
        long pins;
        std::vector<Command>
            commands;  // tool, tool 1 thread, sort -V, sort -V 1, sort C 1 [, tool long names]
    };
    std::vector<Size> all;
    const int prefixSize = 100000;
    for (int n : sizes) {
        Files f = BoardFiles(n, "");
        Size s;
        s.pins = f.pins;
        s.commands.push_back(
            {Label("pcbnetlist", f.pins), {tool, "-o", f.out, f.design}, {}, f.pins, {}});
        s.commands.push_back({Label("pcbnetlist 1 thread", f.pins),
                              {tool, "-o", f.out, f.design},
                              {"PCBN_THREADS=1"},
                              f.pins,
                              {}});
        s.commands.push_back({Label("sort -V", f.pins),
                              {sort, "-V", "-o", f.out + "/v", f.lines},
                              {"LC_ALL=C"},
                              f.pins,
                              {}});
        s.commands.push_back({Label("sort -V --parallel=1", f.pins),
                              {sort, "-V", "--parallel=1", "-o", f.out + "/v1", f.lines},
                              {"LC_ALL=C"},
                              f.pins,
                              {}});
        s.commands.push_back({Label("sort --parallel=1", f.pins),
                              {sort, "--parallel=1", "-o", f.out + "/c1", f.lines},
                              {"LC_ALL=C"},
                              f.pins,
                              {}});
        if (n == prefixSize) {
            Files g = BoardFiles(n, longPrefix);
            s.commands.push_back({Label("pcbnetlist, 200-character names", g.pins),
                                  {tool, "-o", g.out, g.design},
                                  {},
                                  g.pins,
                                  {}});
        }
        all.push_back(std::move(s));
    }
    for (int r = 0; r < rounds; r++) {
        for (Size &s : all) {
            const size_t m = s.commands.size();
            for (size_t k = 0; k < m; k++) {
                Command &c = s.commands[(k + static_cast<size_t>(r)) % m];
                c.runs.push_back(RunCommand(c.args, c.env));
            }
        }
    }
    printf(
        "\nCommands: %d rounds, wall time median (min), peak memory; pcbnetlist sorts on %ld "
        "threads "
        "(PCBN_THREADS=1: one); %ld processors online\n",
        rounds, DefaultThreads(), static_cast<long>(sysconf(_SC_NPROCESSORS_ONLN)));
    for (const Size &s : all)
        for (const Command &c : s.commands) {
            double lo = 1e30;
            for (const Outcome &o : c.runs) lo = std::min(lo, o.seconds);
            printf("  %-52s %8.3f s (%8.3f s)  %7.1f MiB  %6.1f bytes/pin\n", c.label.c_str(),
                   MedianSeconds(c), lo, MaxPeak(c) / 1048576.0,
                   static_cast<double>(MaxPeak(c)) / static_cast<double>(c.pins));
        }
    printf("\nRatios within each round: median (fastest)\n");
    for (const Size &s : all) {
        const std::vector<Command> &c = s.commands;
        const std::string at = ", " + std::to_string(s.pins) + " pins";
        PrintRatio(("pcbnetlist / sort -V" + at).c_str(), c[0], c[2], 1.0);
        PrintRatio(("pcbnetlist / sort -V --parallel=1" + at).c_str(), c[0], c[3], 0.5);
        PrintRatio(("pcbnetlist 1 thread / sort --parallel=1" + at).c_str(), c[1], c[4], 1.5);
        if (c.size() > 5)
            PrintRatio(("200-character names / short names" + at).c_str(), c[5], c[0], 1.5);
    }
    printf("\nPeak memory per pin (goal <= 100 bytes):\n");
    for (const Size &s : all) {
        const double b = static_cast<double>(MaxPeak(s.commands[0])) / static_cast<double>(s.pins);
        const double b1 = static_cast<double>(MaxPeak(s.commands[1])) / static_cast<double>(s.pins);
        printf("  %8ld pins: %6.1f (1 thread %6.1f): %s\n", s.pins, b, b1,
               std::max(b, b1) <= 100 ? "met" : "not met");
    }
    printf("\npcbnetlist time / (pins * log2 pins), flat for n log n growth:\n");
    for (const Size &s : all)
        for (size_t k = 0; k < 2; k++) {
            const double pins = static_cast<double>(s.pins);
            printf("  %8ld pins%s: %7.2f ns\n", s.pins, k ? ", 1 thread" : "          ",
                   MedianSeconds(s.commands[k]) * 1e9 / (pins * std::log2(pins)));
        }
#endif
}

// ---- the summary: ratios of the pairs run above ----

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] =
                    r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    void Summary() const {
        printf("\nSummary\n");
        for (int n : {10000, 30000, kFullSize}) {
            const std::string size = "/" + std::to_string(n);
            Ratio(("WriteNetlist / (qsort strcmp + fwrite), " +
                   std::to_string(n * kPinsPerComponent) + " pins")
                      .c_str(),
                  "BM_WriteNetlist" + size, "BM_QsortStrcmpAndFwrite" + size);
        }
        printf("WriteNetlist time / (pins * log2 pins), flat for n log n growth:\n");
        for (int n : {10000, 30000, kFullSize}) {
            auto it = seconds.find("BM_WriteNetlist/" + std::to_string(n));
            if (it == seconds.end()) continue;
            const double pins = static_cast<double>(n) * kPinsPerComponent;
            printf("  %8.0f pins: %7.2f ns\n", pins, it->second * 1e9 / (pins * std::log2(pins)));
        }
    }

private:
    void Ratio(const char *what, const std::string &a, const std::string &b) const {
        auto x = seconds.find(a), y = seconds.find(b);
        if (x == seconds.end() || y == seconds.end() || y->second <= 0) return;
        printf("%s: %.2f (%.3f s vs %.3f s)\n", what, x->second / y->second, x->second, y->second);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

// The value of --NAME=VALUE among the arguments, removed from them; null: none.
const char *TakeOption(int *argc, char **argv, const char *name) {
    const std::string flag = std::string("--") + name + "=";
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], flag.c_str(), flag.size()) != 0) continue;
        const char *v = argv[i] + flag.size();
        for (int k = i; k + 1 <= *argc; k++) argv[k] = argv[k + 1];
        --*argc;
        return v;
    }
    return nullptr;
}

int main(int argc, char **argv) {
    int rounds = 5;
    std::vector<int> sizes = {10000, 100000, 400000};
    bool commands = true;
    if (const char *v = TakeOption(&argc, argv, "netlist_rounds")) rounds = std::max(1, atoi(v));
    if (const char *v = TakeOption(&argc, argv, "netlist_commands")) commands = atoi(v) != 0;
    if (const char *v = TakeOption(&argc, argv, "netlist_sizes")) {
        sizes.clear();
        for (const char *p = v; *p;) {
            char *end = nullptr;
            long n = strtol(p, &end, 10);
            if (end == p || n < 1 || n > 10000000) {
                fprintf(stderr, "netlist_bench: bad --netlist_sizes %s\n", v);
                return 1;
            }
            sizes.push_back(static_cast<int>(n));
            p = *end == ',' ? end + 1 : end;
        }
    }
    // The commands run first: a child's peak memory counts the parent's
    // pages until its exec, so the large boards in memory must not exist yet.
    if (commands) RunCommands(sizes, rounds);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    benchmark::Shutdown();
    std::error_code ec;
    for (const std::string &dir : TempDirs()) std::filesystem::remove_all(dir, ec);
    return 0;
}
