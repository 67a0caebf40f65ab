// File status and path status against stat alone: 10,000 paths (half of them
// existing files, half missing) checked ten times each, with batch mode off
// and on, and the repeated check of a warm cache. Prints time ratios at the
// end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kolib/file.h"
#include "kolib/path.h"

namespace {

const int kPaths = 10000;
const int kChecks = 10;

// The two vectors run in parallel: sys[i] and library[i] name the same path. Even indices exist
// and odd ones are missing, which RemoveTree and PathStatusMissing rely on when they step by two.
struct Tree {
    std::string root;
    std::vector<std::string> sys;      // the paths as the system names them
    std::vector<std::string> library;  // the same in the library's form
};

// Works on its own copy, so the caller keeps the system form. Characters are swapped one for one
// and the length stays the same, which the cutting of relative names depends on.
std::string LibraryForm(std::string p) {
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

// Files d00/f0000 ... under a fresh directory; every second path is missing.
Tree &tree() {
    static Tree t;
    // A non-empty root marks the tree as built, so later calls return the same paths without
    // touching the disk.
    if (!t.root.empty()) return t;
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/paths-bench-XXXXXX";
    // mkdtemp replaces the six X's in place, hence a writable, null-terminated buffer instead of
    // the string itself.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    t.root = buf.data();
    for (int i = 0; i < kPaths; i++) {
        char rel[64];
        snprintf(rel, sizeof rel, "/d%02d/file%05d.dat", i % 50, i);
        // The first four characters are the directory part: i = 123 gives "/d23/file00123.dat" and
        // from it "/d23".
        std::string dir = t.root + std::string(rel, 4);
        // The first fifty indices name each directory once, and a directory is made before the
        // first file is opened in it.
        if (i < 50) mkdir(dir.c_str(), 0755);
        std::string p = t.root + rel;
        // As 50 is even, i and i % 50 are both even or both odd: d00, d02 and so on hold 200 files
        // each, while the odd directories stay empty.
        if (i % 2 == 0) {
            int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) {
                perror(p.c_str());
                exit(1);
            }
            close(fd);
        }
        t.sys.push_back(p);
        t.library.push_back(LibraryForm(p));
    }
    return t;
}

void RemoveTree() {
    Tree &t = tree();
    // Files go first, then their directories, then the root, because rmdir removes only empty
    // directories.
    for (size_t i = 0; i < t.sys.size(); i += 2) unlink(t.sys[i].c_str());
    for (int d = 0; d < 50; d++) {
        char rel[16];
        snprintf(rel, sizeof rel, "/d%02d", d);
        rmdir((t.root + rel).c_str());
    }
    rmdir(t.root.c_str());
}

// Writable copies: koFileStatus takes a writable path.
std::vector<std::vector<char>> &writable() {
    static std::vector<std::vector<char>> w;
    if (w.empty())
        for (const std::string &p : tree().library)
            w.emplace_back(p.c_str(), p.c_str() + p.size() + 1);
    return w;
}

// ---------------------------------------------------------------------------
// Ten checks of every path

void BM_Stat(benchmark::State &state) {
    const Tree &t = tree();
    for (auto _ : state) {
        int found = 0;
        for (int c = 0; c < kChecks; c++)
            for (const std::string &p : t.sys) {
                struct stat st;
                // Counts the paths that exist: 5,000 a pass, 50,000 an iteration. The sum also
                // gives the loop a result that must be computed.
                found += stat(p.c_str(), &st) == 0;
            }
        benchmark::DoNotOptimize(found);
    }
}

void FileStatusTenTimes(benchmark::State &state, bool batch) {
    auto &paths = writable();
    for (auto _ : state) {
        // The switch is inside the timed loop, so entering and leaving batch mode is part of the
        // measured time, and the ten passes share one batch.
        if (batch) koBatchMode(1);
        int found = 0;
        for (int c = 0; c < kChecks; c++)
            for (auto &p : paths) {
                int32_t time;
                uint32_t size;
                int kind;
                found += koFileStatus(p.data(), &time, &size, &kind) == 0;
            }
        if (batch) koBatchMode(0);
        benchmark::DoNotOptimize(found);
    }
}

void PathStatusTenTimes(benchmark::State &state, bool batch) {
    const Tree &t = tree();
    for (auto _ : state) {
        if (batch) koBatchMode(1);
        int found = 0;
        for (int c = 0; c < kChecks; c++)
            for (const std::string &p : t.library) found += koPathStatus(p.c_str(), 3) == 0;
        if (batch) koBatchMode(0);
        benchmark::DoNotOptimize(found);
    }
}

void BM_FileStatus(benchmark::State &state) {
    FileStatusTenTimes(state, false);
}
void BM_FileStatusBatch(benchmark::State &state) {
    FileStatusTenTimes(state, true);
}
void BM_PathStatus(benchmark::State &state) {
    PathStatusTenTimes(state, false);
}
void BM_PathStatusBatch(benchmark::State &state) {
    PathStatusTenTimes(state, true);
}

// ---------------------------------------------------------------------------
// One repeated check of every path, the caches warm (every path seen once)

void BM_StatOnce(benchmark::State &state) {
    // The baseline of the repeated checks: one pass of 10,000 calls, a tenth of the work of
    // BM_Stat.
    const Tree &t = tree();
    for (auto _ : state) {
        int found = 0;
        for (const std::string &p : t.sys) {
            struct stat st;
            found += stat(p.c_str(), &st) == 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

void BM_FileStatusRepeated(benchmark::State &state) {
    auto &paths = writable();
    koBatchMode(1);
    // An untimed pass over every path, made after batch mode is on, so that the loop below
    // measures repeated checks alone.
    for (auto &p : paths) koFileStatus(p.data(), nullptr, nullptr, nullptr);
    for (auto _ : state) {
        int found = 0;
        for (auto &p : paths) {
            int32_t time;
            uint32_t size;
            int kind;
            found += koFileStatus(p.data(), &time, &size, &kind) == 0;
        }
        benchmark::DoNotOptimize(found);
    }
    // Switched off again because the benchmarks share one process and may be interleaved in random
    // order; the unbatched ones must not run with it on.
    koBatchMode(0);
}

void BM_PathStatusRepeated(benchmark::State &state) {
    const Tree &t = tree();
    koBatchMode(1);
    for (const std::string &p : t.library) koPathStatus(p.c_str(), 3);
    for (auto _ : state) {
        int found = 0;
        for (const std::string &p : t.library) found += koPathStatus(p.c_str(), 3) == 0;
        benchmark::DoNotOptimize(found);
    }
    koBatchMode(0);
}

// The same with names relative to the current directory: a success is found
// again through the loop (the current directory may have changed), its file
// status from the cache.
void BM_PathStatusRepeatedRelative(benchmark::State &state) {
    const Tree &t = tree();
    std::vector<std::string> relative;
    // Cuts the root and the separator after it, leaving names such as d23\file00123.dat.
    for (const std::string &p : t.library) relative.push_back(p.substr(t.root.size() + 1));
    char old[4096];
    // The old directory is read before leaving it, and a failure returns before batch mode is
    // switched on, so there is nothing to undo.
    if (getcwd(old, sizeof old) == nullptr || chdir(t.root.c_str()) != 0) {
        state.SkipWithError("cannot work in the tree");
        return;
    }
    koBatchMode(1);
    for (const std::string &p : relative) koPathStatus(p.c_str(), 3);
    for (auto _ : state) {
        int found = 0;
        for (const std::string &p : relative) found += koPathStatus(p.c_str(), 3) == 0;
        benchmark::DoNotOptimize(found);
    }
    koBatchMode(0);
    // The other benchmarks and RemoveTree use names that start with the root, and these depend on
    // the current directory when TMPDIR is a relative path.
    if (chdir(old) != 0) perror(old);
}

// The missing half alone: a kept failure answers by itself, against the
// cheaper stat of a path that is not there.
void PathStatusMissing(benchmark::State &state, bool viaLibrary) {
    const Tree &t = tree();
    if (viaLibrary) {
        koBatchMode(1);
        // Starting at 1 in steps of 2 picks the missing paths, 5,000 a pass. This first pass lets
        // each failure be seen once before timing.
        for (size_t i = 1; i < t.library.size(); i += 2) koPathStatus(t.library[i].c_str(), 3);
    }
    for (auto _ : state) {
        int found = 0;
        for (size_t i = 1; i < t.library.size(); i += 2) {
            // Tested inside the loop for both variants, so the two sides carry the same loop
            // overhead.
            if (viaLibrary) {
                found += koPathStatus(t.library[i].c_str(), 3) == 0;
            } else {
                struct stat st;
                found += stat(t.sys[i].c_str(), &st) == 0;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    if (viaLibrary) koBatchMode(0);
}
void BM_StatMissing(benchmark::State &state) {
    PathStatusMissing(state, false);
}
void BM_PathStatusMissingRepeated(benchmark::State &state) {
    PathStatusMissing(state, true);
}

}  // namespace

// The reporter stores times in the unit of each benchmark, so both sides of a ratio need the same
// unit: milliseconds for the tenfold checks, microseconds for the single passes.
BENCHMARK(BM_Stat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStatusBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathStatusBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileStatusRepeated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathStatusRepeated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathStatusRepeatedRelative)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatMissing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathStatusMissingRepeated)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    // The mere presence of the variable counts, even with an empty value. The test comes before
    // the tree is made, so this exit leaves no files behind.
    if (getenv("RAZ_NO_BATCH") != nullptr) {
        fprintf(stderr, "RAZ_NO_BATCH is set: batch mode cannot be measured\n");
        return 1;
    }
    std::vector<char *> args = BenchArguments(argc, argv);
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    // Builds the tree now; otherwise the first benchmark to ask for it would do so.
    tree();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The table below needs only the recorded times, so the files can go as soon as the last run
    // is over.
    RemoveTree();

    RatioReporter::PrintHeader("kolib time / stat time, 10,000 paths (half missing)");
    reporter.PrintRatio("koFileStatus x10, no batch", "BM_FileStatus", "BM_Stat");
    reporter.PrintRatio("koFileStatus x10, batch mode", "BM_FileStatusBatch", "BM_Stat");
    reporter.PrintRatio("koPathStatus x10, no batch", "BM_PathStatus", "BM_Stat");
    reporter.PrintRatio("koPathStatus x10, batch mode", "BM_PathStatusBatch", "BM_Stat");
    // The goal is only printed beside the ratio; missing it does not change the exit code.
    reporter.PrintRatio("koFileStatus repeated, warm cache", "BM_FileStatusRepeated", "BM_StatOnce",
                        "<= 0.1");
    reporter.PrintRatio("koPathStatus repeated, warm caches", "BM_PathStatusRepeated",
                        "BM_StatOnce", "<= 0.1");
    reporter.PrintRatio("koPathStatus repeated, relative names", "BM_PathStatusRepeatedRelative",
                        "BM_StatOnce");
    // Measured against stat on the same missing paths, not against BM_StatOnce, whose time is half
    // made of existing files.
    reporter.PrintRatio("koPathStatus repeated, missing paths", "BM_PathStatusMissingRepeated",
                        "BM_StatMissing", "<= 0.1");
    benchmark::Shutdown();
    return 0;
}
