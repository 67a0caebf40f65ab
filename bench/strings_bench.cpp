// String store, hash tables and wildcard matching against what a C or C++
// programmer would otherwise use; prints the time ratios after the run.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kolib/hash.h"
#include "kolib/strings.h"

namespace {

// ---- string store against strdup/free ----

const int kLive = 10000;   // strings alive at any time
const int kOps = 1 << 16;  // precomputed replacement steps
// Source texts: few enough to stay in the first-level cache, so that the
// allocators, not misses on the input, make the difference.
const int kTexts = 256;

struct ChurnPlan {
    std::vector<std::string> texts;  // 2 to 62 characters
    std::vector<int> victim;         // which live string to replace
    std::vector<int> text;           // with which text
};

const ChurnPlan &plan() {
    static ChurnPlan p = [] {
        ChurnPlan c;
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> len(2, 62), ch('a', 'z');
        for (int i = 0; i < kTexts; i++) {
            std::string s(len(rng), ' ');
            for (char &x : s) x = (char)ch(rng);
            c.texts.push_back(s);
        }
        std::uniform_int_distribution<int> v(0, kLive - 1), t(0, kTexts - 1);
        for (int i = 0; i < kOps; i++) {
            c.victim.push_back(v(rng));
            c.text.push_back(t(rng));
        }
        return c;
    }();
    return p;
}

template <class Dup, class Free> void churn(benchmark::State &state, Dup dup, Free release) {
    StampRun(state);
    const ChurnPlan &p = plan();
    std::vector<char *> live(kLive);
    for (int i = 0; i < kLive; i++) live[i] = dup(p.texts[i % p.texts.size()].c_str());
    size_t k = 0;
    for (auto _ : state) {
        int v = p.victim[k], t = p.text[k];
        k = (k + 1) & (kOps - 1);
        release(live[v]);
        live[v] = dup(p.texts[t].c_str());
        benchmark::DoNotOptimize(live[v]);
    }
    for (char *s : live) release(s);
    state.SetItemsProcessed(state.iterations());
}

void StoreKoStrDup(benchmark::State &state) {
    churn(
        state, [](const char *s) { return koStrDup(s); }, [](char *s) { koStrFree(s); });
}
void StoreStrdup(benchmark::State &state) {
    churn(
        state, [](const char *s) { return strdup(s); }, [](char *s) { free(s); });
}
// Short repetitions, many of them: the churn is quick, and a median of many
// stands against the load of a shared machine.
BENCHMARK(StoreKoStrDup)->Repetitions(15)->MinTime(0.1);
BENCHMARK(StoreStrdup)->Repetitions(15)->MinTime(0.1);

// The same churn without the copy: the allocation and release alone, with
// the first byte written as a user would.
template <class Alloc, class Free>
void churnAlloc(benchmark::State &state, Alloc alloc, Free release) {
    StampRun(state);
    const ChurnPlan &p = plan();
    std::vector<char *> live(kLive);
    for (int i = 0; i < kLive; i++) live[i] = alloc((int)p.texts[i % p.texts.size()].size() + 1);
    size_t k = 0;
    for (auto _ : state) {
        int v = p.victim[k], t = p.text[k];
        k = (k + 1) & (kOps - 1);
        release(live[v]);
        live[v] = alloc((int)p.texts[t].size() + 1);
        live[v][0] = 'x';
        benchmark::DoNotOptimize(live[v]);
    }
    for (char *s : live) release(s);
    state.SetItemsProcessed(state.iterations());
}

void StoreKoStrAlloc(benchmark::State &state) {
    churnAlloc(
        state, [](int n) { return koStrAlloc(n); }, [](char *s) { koStrFree(s); });
}
void StoreMalloc(benchmark::State &state) {
    churnAlloc(
        state, [](int n) { return (char *)malloc((size_t)n); }, [](char *s) { free(s); });
}
BENCHMARK(StoreKoStrAlloc)->Repetitions(15)->MinTime(0.1);
BENCHMARK(StoreMalloc)->Repetitions(15)->MinTime(0.1);

// ---- hash tables against std::unordered_map ----

const int kKeys = 100000;

const std::vector<std::string> &pathKeys() {
    static std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        std::mt19937 rng(7);
        const char *tops[] = {"src", "lib", "include", "designs", "work"};
        const char *exts[] = {".c", ".h", ".cpp", ".sch", ".brd"};
        char buf[128];
        for (int i = 0; i < kKeys; i++) {
            snprintf(buf, sizeof buf, "\\proj\\%s\\module%02u\\part%03u\\file%05d%s",
                     tops[rng() % 5], (unsigned)(rng() % 40), (unsigned)(rng() % 200), i,
                     exts[rng() % 5]);
            k.push_back(buf);
        }
        return k;
    }();
    return keys;
}

// Lookups come in an order unrelated to the order of insertion, as the
// queries of a cache do.
const std::vector<int> &lookupOrder() {
    static std::vector<int> order = [] {
        std::vector<int> o(kKeys);
        for (int i = 0; i < kKeys; i++) o[i] = i;
        std::shuffle(o.begin(), o.end(), std::mt19937(11));
        return o;
    }();
    return order;
}

koHash *newKoTable() {
    koHash *t = koHashCreate(257, koHashString, koStrEqual, koHashStrCopy, koHashStrFree);
    koHashSetGrowth(t, 1.0, 2.0);  // as unordered_map: load up to 1, then double
    return t;
}

void fillKo(koHash *t) {
    const std::vector<std::string> &keys = pathKeys();
    for (int i = 0; i < kKeys; i++) koHashInsert(t, keys[i].c_str(), i + 1);
}

void HashInsertKo(benchmark::State &state) {
    for (auto _ : state) {
        koHash *t = newKoTable();
        fillKo(t);
        koHashDestroy(t, NULL);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashInsertStd(benchmark::State &state) {
    const std::vector<std::string> &keys = pathKeys();
    for (auto _ : state) {
        std::unordered_map<std::string, void *> m;
        for (int i = 0; i < kKeys; i++) m[keys[i]] = (void *)(intptr_t)(i + 1);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The bucket count of an unordered_map holding the keys: the slot count of
// the kolib table in the lookups at equal load.
uint32_t stdBucketCount() {
    static uint32_t count = [] {
        const std::vector<std::string> &keys = pathKeys();
        std::unordered_map<std::string, void *> m;
        for (int i = 0; i < kKeys; i++) m[keys[i]] = (void *)(intptr_t)(i + 1);
        return (uint32_t)m.bucket_count();
    }();
    return count;
}

// Lookups in the grown table; with equalLoad, in the table resized to the
// bucket count of the map (the two growth rules leave 100,000 keys at
// different loads: about 0.74 entries per slot here, 0.58 there).
void hashLookupKo(benchmark::State &state, bool equalLoad) {
    StampRun(state);
    const std::vector<std::string> &keys = pathKeys();
    const std::vector<int> &order = lookupOrder();
    koHash *t = newKoTable();
    fillKo(t);
    if (equalLoad) koHashResize(t, stdBucketCount());
    // Chain statistics of the grown table.
    uint32_t longest = 0, used = 0;
    for (uint32_t s = 0; s < t->slotCount; s++) {
        uint32_t n = 0;
        for (koHashEntry *e = t->slots[s]; e; e = e->next) n++;
        if (n > 0) used++;
        if (n > longest) longest = n;
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(koHashLookup(t, keys[order[k]].c_str()));
        if (++k == keys.size()) k = 0;
    }
    state.counters["slots"] = t->slotCount;
    state.counters["avg_chain"] = used ? (double)t->entryCount / used : 0;
    state.counters["longest_chain"] = longest;
    state.SetItemsProcessed(state.iterations());
    koHashDestroy(t, NULL);
}

void HashLookupKo(benchmark::State &state) {
    hashLookupKo(state, false);
}
void HashLookupKoEqualLoad(benchmark::State &state) {
    hashLookupKo(state, true);
}

void HashLookupStd(benchmark::State &state) {
    StampRun(state);
    const std::vector<std::string> &keys = pathKeys();
    const std::vector<int> &order = lookupOrder();
    std::unordered_map<std::string, void *> m;
    for (int i = 0; i < kKeys; i++) m[keys[i]] = (void *)(intptr_t)(i + 1);
    size_t longest = 0, used = 0;
    for (size_t b = 0; b < m.bucket_count(); b++) {
        size_t n = m.bucket_size(b);
        if (n > 0) used++;
        if (n > longest) longest = n;
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(keys[order[k]]));
        if (++k == keys.size()) k = 0;
    }
    state.counters["slots"] = (double)m.bucket_count();
    state.counters["avg_chain"] = used ? (double)m.size() / used : 0;
    state.counters["longest_chain"] = (double)longest;
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(HashInsertKo)->Unit(benchmark::kMillisecond);
BENCHMARK(HashInsertStd)->Unit(benchmark::kMillisecond);
// Lookups are bound by memory, whose speed on a shared machine varies from
// one repetition to the next: more repetitions, shorter ones.
BENCHMARK(HashLookupKo)->Repetitions(15)->MinTime(0.1);
BENCHMARK(HashLookupKoEqualLoad)->Repetitions(15)->MinTime(0.1);
BENCHMARK(HashLookupStd)->Repetitions(15)->MinTime(0.1);

// ---- wildcard matching against fnmatch ----

const char *const kPatterns[] = {"*.c", "*module1?*part0*", "*file*9*.h", "\\proj\\src\\*",
                                 "*x*y*z*"};

void MatchKo(benchmark::State &state) {
    const std::vector<std::string> &keys = pathKeys();
    size_t k = 0;
    for (auto _ : state) {
        for (const char *p : kPatterns) benchmark::DoNotOptimize(koStrMatch(p, keys[k].c_str()));
        if (++k == keys.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations() * 5);
}

void MatchFnmatch(benchmark::State &state) {
    const std::vector<std::string> &keys = pathKeys();
    size_t k = 0;
    for (auto _ : state) {
        // FNM_NOESCAPE: the backslash is a plain character, as in koStrMatch.
        for (const char *p : kPatterns)
            benchmark::DoNotOptimize(fnmatch(p, keys[k].c_str(), FNM_NOESCAPE));
        if (++k == keys.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations() * 5);
}

BENCHMARK(MatchKo);
BENCHMARK(MatchFnmatch);

}  // namespace

int main(int argc, char **argv) {
    // Unless the command line says otherwise: a short minimum time per
    // benchmark (the run takes about twenty seconds) and the shared default
    // of repetitions in random order.
    std::vector<char *> args = BenchArguments(argc, argv);
    bool timeGiven = false;
    for (char *a : args) timeGiven |= a && strncmp(a, "--benchmark_min_time", 20) == 0;
    static char shortTime[] = "--benchmark_min_time=0.2";
    if (!timeGiven) args.insert(args.begin() + 1, shortTime);
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    RatioReporter::PrintHeader("kolib time / reference time");
    reporter.PrintRatio("koStrDup/koStrFree vs strdup/free", "StoreKoStrDup", "StoreStrdup",
                        "<= 0.5");
    reporter.PrintRatio("koStrAlloc/koStrFree vs malloc/free", "StoreKoStrAlloc", "StoreMalloc",
                        "<= 0.5");
    reporter.PrintRatio("hash insert vs unordered_map", "HashInsertKo", "HashInsertStd");
    reporter.PrintRatio("hash lookup vs unordered_map::find", "HashLookupKo", "HashLookupStd",
                        "<= 1.0");
    reporter.PrintRatio("  the same at equal load", "HashLookupKoEqualLoad", "HashLookupStd");
    reporter.PrintRatio("koStrMatch vs fnmatch", "MatchKo", "MatchFnmatch");
    benchmark::Shutdown();
    return 0;
}
