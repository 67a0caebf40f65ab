// Message catalogues: koMsgString on messages held in the cache against
// snprintf of the same texts with the same arguments, and a lookup that
// misses the cache (one seek and one read) against the same lookup hit.
// Prints time ratios at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/format.h"
#include "kolib/msg.h"

namespace {

// The texts of the run, as a catalogue holds them and as snprintf gets them.
const char *const kTexts[] = {
    "[E]Can't find message #%d in message file `%s'.",
    "[W]A value in binary file `%s' does not fit: %d bytes in the file, %d in memory.",
    "[E]`%s' is out of range (%d to %d).",
    "[E]Bad format `%s'.",
};
const char kFile[] = "\\tmp\\dir\\kolib.kmb";
const char kWord[] = "4.7kohms";

// Messages 1-4 are kTexts; 1000 + i (i < kMissCount) are the miss workload.
const int kMissCount = 160;  // twice the cache: a cycle through them never hits

std::string g_dir;
koMsgFile *g_cat = nullptr;

const char *MsgString(int number, ...) {
    va_list args;
    va_start(args, number);
    const char *s = koMsgString(g_cat, number, args);
    va_end(args);
    return s;
}

int Ignore(void *, const char *text) {
    return text[0];
}

void SetUp() {
    char tmpl[] = "/tmp/kolib-msgbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_dir = tmpl;
    const char *wdir = getenv("WDIR");
    std::string list = g_dir + ";" + (wdir && *wdir ? wdir : PCBN_DATA_DIR);
    setenv("WDIR", list.c_str(), 1);
    koErrLogEnabled = 0;

    std::vector<int> numbers;
    std::vector<std::string> texts;
    for (int i = 0; i < 4; i++) {
        numbers.push_back(i + 1);
        texts.push_back(kTexts[i]);
    }
    for (int i = 0; i < kMissCount; i++) {
        numbers.push_back(1000 + i);
        texts.push_back("[E]Message " + std::to_string(i) + " of the miss workload, %s.");
    }
    std::vector<const char *> ptrs;
    for (const std::string &t : texts) ptrs.push_back(t.c_str());
    koMsgFileContents c = {{1, 0, 0},           nullptr,        nullptr,
                           (int)numbers.size(), numbers.data(), ptrs.data()};
    if (koMsgFileWrite((g_dir + "/benchcat.kmb").c_str(), &c) != 0) abort();
    g_cat = koMsgFileOpen("benchcat", nullptr, nullptr, nullptr, nullptr);
}

void TearDown() {
    koMsgFileClose(g_cat);
    unlink((g_dir + "/benchcat.kmb").c_str());
    rmdir(g_dir.c_str());
}

void BM_MsgString(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(MsgString(1, 1021, kFile));
        benchmark::DoNotOptimize(MsgString(2, kFile, 8, 4));
        benchmark::DoNotOptimize(MsgString(3, kWord, -5, 5));
        benchmark::DoNotOptimize(MsgString(4, "%q"));
    }
}

void BM_Snprintf(benchmark::State &state) {
    char buf[256];
    for (auto _ : state) {
        snprintf(buf, sizeof buf, kTexts[0], 1021, kFile);
        benchmark::DoNotOptimize(buf);
        snprintf(buf, sizeof buf, kTexts[1], kFile, 8, 4);
        benchmark::DoNotOptimize(buf);
        snprintf(buf, sizeof buf, kTexts[2], kWord, -5, 5);
        benchmark::DoNotOptimize(buf);
        snprintf(buf, sizeof buf, kTexts[3], "%q");
        benchmark::DoNotOptimize(buf);
    }
}

// The library's formatter alone on the same texts: what koMsgString adds
// beyond formatting is the difference.
void BM_KoSprintf(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(koSprintf(kTexts[0], 1021, kFile));
        benchmark::DoNotOptimize(koSprintf(kTexts[1], kFile, 8, 4));
        benchmark::DoNotOptimize(koSprintf(kTexts[2], kWord, -5, 5));
        benchmark::DoNotOptimize(koSprintf(kTexts[3], "%q"));
    }
}

// The same lookup, of a message of the same length, from the cache.
void BM_TextHit(benchmark::State &state) {
    koMsgText(g_cat, 1000, Ignore, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(koMsgText(g_cat, 1000, Ignore, nullptr));
}

// Cycling through twice as many messages as the cache holds: every lookup
// replaces the least recently used entry, the one needed next but 79.
void BM_TextMiss(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(koMsgText(g_cat, 1000 + i, Ignore, nullptr));
        if (++i == kMissCount) i = 0;
    }
}

}  // namespace

int main(int argc, char **argv) {
    SetUp();
    benchmark::RegisterBenchmark("Format/koMsgString_cached", BM_MsgString)->MinTime(0.1);
    benchmark::RegisterBenchmark("Format/snprintf", BM_Snprintf)->MinTime(0.1);
    benchmark::RegisterBenchmark("Format/koSprintf", BM_KoSprintf)->MinTime(0.1);
    benchmark::RegisterBenchmark("Lookup/koMsgText_hit", BM_TextHit)->MinTime(0.1);
    benchmark::RegisterBenchmark("Lookup/koMsgText_miss", BM_TextMiss)->MinTime(0.1);
    std::vector<char *> args = BenchArguments(argc, argv);
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    RatioReporter::PrintHeader("kolib time / peer time");
    reporter.PrintRatio("koMsgString (cached) vs snprintf", "Format/koMsgString_cached",
                        "Format/snprintf", "<= 1.5");
    reporter.PrintRatio("koSprintf of the same texts vs snprintf", "Format/koSprintf",
                        "Format/snprintf");
    reporter.PrintRatio("koMsgText miss vs hit", "Lookup/koMsgText_miss", "Lookup/koMsgText_hit");
    benchmark::Shutdown();
    TearDown();
    return 0;
}
