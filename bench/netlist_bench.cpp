// The netlist writer and the pcbnetlist tool on a synthetic board, against
// what a user would otherwise do: qsort with a plain strcmp comparison and
// one fwrite of the same bytes; LC_ALL=C sort of the pins as text lines.
//
// Board of N components: 10 pins each, on N * 2 nets (every net gets exactly
// five pins, spread over the board), 64 device types in 5 groupings, one
// function per component on its device's symbol. At N = 100000: 1,000,000
// pins on 200,000 nets.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<kbObj> pins;   // in board order
    std::string outDir;
    std::string output;        // the writer's bytes: part list, device records, net list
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
        kbObj c = b.Component(("U" + std::to_string(i + 1)).c_str(),
                              ("D" + std::to_string(dev)).c_str(),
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

void BM_PcbnetlistEndToEnd(benchmark::State &state);
void BM_SortLines(benchmark::State &state);

// ---- the writer against qsort + fwrite ----

void BM_WriteNetlist(benchmark::State &state) {
    MemBoard &m = Board(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (WriteNetlist(m.cfg, m.board) != 1) state.SkipWithError("WriteNetlist failed");
    state.SetComplexityN(static_cast<int64_t>(m.pins.size()));
    state.counters["pins"] = static_cast<double>(m.pins.size());
    state.counters["bytes"] = static_cast<double>(m.output.size());
}

const char *OrEmpty(const char *s) { return s != nullptr ? s : ""; }

// Three keys by plain strcmp: net name, component name, pin name.
int PlainComparePins(const void *a, const void *b) {
    kbObj pa = *static_cast<const kbObj *>(a);
    kbObj pb = *static_cast<const kbObj *>(b);
    int r = strcmp(OrEmpty(kpbGetName(kpbGet(pa, KB_KIND_NET))), OrEmpty(kpbGetName(kpbGet(pb, KB_KIND_NET))));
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

// The commands run first: a child's peak memory counts the parent's pages
// until its exec, so the large boards in memory must not exist yet.
BENCHMARK(BM_PcbnetlistEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SortLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteNetlist)->Arg(10000)->Arg(30000)->Arg(kFullSize)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_QsortStrcmpAndFwrite)->Arg(10000)->Arg(30000)->Arg(kFullSize)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

// ---- pcbnetlist end to end against sort(1) ----

struct Files {
    std::string dir, design, lines, out;
};

// The full board as a design file, and its pins as net;component;pin lines.
const Files &BoardFiles() {
    static Files f;
    if (!f.dir.empty()) return f;
    f.dir = TempDir("netlist_bench_files");
    f.design = f.dir + "/BENCH.design";
    f.lines = f.dir + "/pins.txt";
    f.out = f.dir + "/out";
    std::filesystem::create_directory(f.out);
    FILE *d = fopen(f.design.c_str(), "w");
    FILE *l = fopen(f.lines.c_str(), "w");
    if (d == nullptr || l == nullptr) {
        perror("netlist_bench");
        std::exit(1);
    }
    fprintf(d, "design BENCH\n");
    for (int s = 0; s < kDeviceTypes; s++)
        fprintf(d, "symbol S%d\n  pindef A\n  pindef B\n  pindef C\n  pindef Y\n", s);
    const long pins = static_cast<long>(kFullSize) * kPinsPerComponent;
    for (int i = 0; i < kFullSize; i++) {
        const int dev = i % kDeviceTypes;
        fprintf(d, "component U%d D%d G%d\n", i + 1, dev, i % kGroupings);
        for (int p = 0; p < kPinsPerComponent; p++) {
            const int net = NetOf(static_cast<long>(i) * kPinsPerComponent + p, pins);
            fprintf(d, "  pin %d N%d\n", p + 1, net);
            fprintf(l, "N%d;U%d;%d\n", net, i + 1, p + 1);
        }
        fprintf(d, "  function S%d 1 2 3 4\n", dev);
    }
    if (fclose(d) != 0 || fclose(l) != 0) {
        perror("netlist_bench");
        std::exit(1);
    }
    return f;
}

// Runs argv with the extra environment entries; the child's peak resident
// memory in bytes, or -1 when it did not run or failed.
long RunCommand(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e != nullptr; e++) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss * 1024L;
}

void BM_PcbnetlistEndToEnd(benchmark::State &state) {
#ifdef PCBNETLIST_PATH
    const Files &f = BoardFiles();
    long peak = 0;
    for (auto _ : state) {
        peak = RunCommand({PCBNETLIST_PATH, "-o", f.out, f.design}, {});
        if (peak < 0) state.SkipWithError("pcbnetlist failed");
    }
    const double pins = static_cast<double>(kFullSize) * kPinsPerComponent;
    state.counters["peak_bytes_per_pin"] = peak / pins;
    state.counters["peak_MiB"] = peak / 1048576.0;
#else
    state.SkipWithError("pcbnetlist is not built");
    for (auto _ : state) {
    }
#endif
}

void BM_SortLines(benchmark::State &state) {
    const Files &f = BoardFiles();
    const std::string out = f.dir + "/pins.sorted";
    long peak = 0;
    for (auto _ : state) {
        peak = RunCommand({"/usr/bin/sort", "--parallel=1", "-o", out, f.lines}, {"LC_ALL=C"});
        if (peak < 0) state.SkipWithError("sort failed");
    }
    const double pins = static_cast<double>(kFullSize) * kPinsPerComponent;
    state.counters["peak_bytes_per_pin"] = peak / pins;
    state.counters["peak_MiB"] = peak / 1048576.0;
}


// ---- the summary: ratios of the pairs run above ----

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    void Summary() const {
        printf("\nSummary\n");
        for (int n : {10000, 30000, kFullSize}) {
            const std::string size = "/" + std::to_string(n);
            Ratio(("WriteNetlist / (qsort strcmp + fwrite), " + std::to_string(n * kPinsPerComponent) +
                   " pins").c_str(),
                  "BM_WriteNetlist" + size, "BM_QsortStrcmpAndFwrite" + size);
        }
        const std::string runs = "/iterations:3/real_time";
        Ratio("pcbnetlist end to end / LC_ALL=C sort --parallel=1", "BM_PcbnetlistEndToEnd" + runs,
              "BM_SortLines" + runs);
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

int main(int argc, char **argv) {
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
