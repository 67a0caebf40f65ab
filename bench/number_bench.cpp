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
const char *const kEngineering[] = {"4.7k", "10uF",  "1meg", "3.3kohms",
                                    "100n", "2.2pF", "1M",   "5V"};
// With the six significant digits of %g these values take both of its forms: 123.45 stays 123.45,
// while 1234567 becomes 1.23457e+06.
const double kValues[] = {1000, 123.45, -2.5, 0.0001, 1234567, 4.7e-9, 1e10, 0.1};

// One iteration parses all eight texts, so a reported time is for eight conversions, not one.
void BM_ParseKolib(benchmark::State &state) {
    for (auto _ : state)
        for (const char *t : kPlain) benchmark::DoNotOptimize(koParseDouble(t, nullptr));
}

// Its peer in the table is strtod over kPlain: the ratio sets eight texts against eight others,
// not the same input twice.
void BM_ParseKolibUnits(benchmark::State &state) {
    for (auto _ : state)
        for (const char *t : kEngineering) benchmark::DoNotOptimize(koParseDouble(t, nullptr));
}

void BM_ParseStrtod(benchmark::State &state) {
    char *end;
    for (auto _ : state)
        for (const char *t : kPlain) benchmark::DoNotOptimize(strtod(t, &end));
}

template <int Mode> void BM_DtostrKolib(benchmark::State &state) {
    for (auto _ : state)
        for (double v : kValues) benchmark::DoNotOptimize(koCvtDtostr(v, Mode, 6, 0.0));
}

void BM_DtostrSnprintf(benchmark::State &state) {
    char buf[64];
    for (auto _ : state)
        for (double v : kValues) {
            snprintf(buf, sizeof buf, "%g", v);
            // Handing over the buffer makes the compiler treat the text as used; otherwise it
            // could drop the formatting.
            benchmark::DoNotOptimize(buf);
        }
}

}  // namespace

int main(int argc, char **argv) {
    // The names given here are the keys of PrintRatio below: a spelling that differs makes the
    // ratio line vanish without a message. MinTime does not enter the key, as the reporter joins
    // only function name and arguments.
    benchmark::RegisterBenchmark("Parse/koParseDouble", BM_ParseKolib)->MinTime(0.1);
    benchmark::RegisterBenchmark("Parse/koParseDouble_units", BM_ParseKolibUnits)->MinTime(0.1);
    benchmark::RegisterBenchmark("Parse/strtod", BM_ParseStrtod)->MinTime(0.1);
    benchmark::RegisterBenchmark("Dtostr/koCvtDtostr_mode0", BM_DtostrKolib<0>)->MinTime(0.1);
    benchmark::RegisterBenchmark("Dtostr/koCvtDtostr_mode3", BM_DtostrKolib<3>)->MinTime(0.1);
    benchmark::RegisterBenchmark("Dtostr/snprintf_g", BM_DtostrSnprintf)->MinTime(0.1);
    std::vector<char *> args = BenchArguments(argc, argv);
    // The vector ends with a null pointer that is not an argument: a bare command gives the
    // program name, two added flags and the null, so size 4 and n 3.
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    RatioReporter::PrintHeader("kolib time / C library time");
    reporter.PrintRatio("koParseDouble vs strtod", "Parse/koParseDouble", "Parse/strtod");
    reporter.PrintRatio("koParseDouble with units vs strtod", "Parse/koParseDouble_units",
                        "Parse/strtod");
    // The %g in the label is printed as it stands, since PrintRatio passes the label as an
    // argument of %s.
    reporter.PrintRatio("koCvtDtostr mode 0 vs snprintf %g", "Dtostr/koCvtDtostr_mode0",
                        "Dtostr/snprintf_g");
    reporter.PrintRatio("koCvtDtostr mode 3 vs snprintf %g", "Dtostr/koCvtDtostr_mode3",
                        "Dtostr/snprintf_g");
    benchmark::Shutdown();
    return 0;
}
