// Number conversion against the C library: koParseDouble against strtod and
// koCvtDtostr against snprintf("%g"). Prints time ratios at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "kolib/number.h"

namespace {

// Plain numbers, so strtod does the same reading; and engineering texts,
// which only koParseDouble reads whole.
const char *const kPlain[] = {"4.7", "1000", "0.001", "-2.5e3", "3.14159", "12", "1e-9", "220"};
const char *const kEngineering[] = {"4.7k", "10uF", "1meg", "3.3kohms", "100n", "2.2pF", "1M", "5V"};
const double kValues[] = {1000, 123.45, -2.5, 0.0001, 1234567, 4.7e-9, 1e10, 0.1};

void BM_ParseKolib(benchmark::State &state) {
    for (auto _ : state)
        for (const char *t : kPlain) benchmark::DoNotOptimize(koParseDouble(t, nullptr));
}

void BM_ParseKolibUnits(benchmark::State &state) {
    for (auto _ : state)
        for (const char *t : kEngineering) benchmark::DoNotOptimize(koParseDouble(t, nullptr));
}

void BM_ParseStrtod(benchmark::State &state) {
    char *end;
    for (auto _ : state)
        for (const char *t : kPlain) benchmark::DoNotOptimize(strtod(t, &end));
}

template <int Mode>
void BM_DtostrKolib(benchmark::State &state) {
    for (auto _ : state)
        for (double v : kValues) benchmark::DoNotOptimize(koCvtDtostr(v, Mode, 6, 0.0));
}

void BM_DtostrSnprintf(benchmark::State &state) {
    char buf[64];
    for (auto _ : state)
        for (double v : kValues) {
            snprintf(buf, sizeof buf, "%g", v);
            benchmark::DoNotOptimize(buf);
        }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("Parse/koParseDouble", BM_ParseKolib)->MinTime(0.1);
    benchmark::RegisterBenchmark("Parse/koParseDouble_units", BM_ParseKolibUnits)->MinTime(0.1);
    benchmark::RegisterBenchmark("Parse/strtod", BM_ParseStrtod)->MinTime(0.1);
    benchmark::RegisterBenchmark("Dtostr/koCvtDtostr_mode0", BM_DtostrKolib<0>)->MinTime(0.1);
    benchmark::RegisterBenchmark("Dtostr/koCvtDtostr_mode3", BM_DtostrKolib<3>)->MinTime(0.1);
    benchmark::RegisterBenchmark("Dtostr/snprintf_g", BM_DtostrSnprintf)->MinTime(0.1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ratio = [&](const char *a, const char *b) {
        auto x = reporter.times.find(a), y = reporter.times.find(b);
        if (x != reporter.times.end() && y != reporter.times.end())
            printf("  %-28s / %-18s %6.3f\n", a, b, x->second / y->second);
    };
    printf("\nkolib time / C library time (below 1: kolib is faster)\n");
    ratio("Parse/koParseDouble", "Parse/strtod");
    ratio("Parse/koParseDouble_units", "Parse/strtod");
    ratio("Dtostr/koCvtDtostr_mode0", "Dtostr/snprintf_g");
    ratio("Dtostr/koCvtDtostr_mode3", "Dtostr/snprintf_g");
    benchmark::Shutdown();
    return 0;
}
