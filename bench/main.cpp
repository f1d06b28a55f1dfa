// One binary, one run: every benchmark of the filling engine and of the module through its exports, so that
// the ratios between them hold on a noisy machine. `./run bench` turns its JSON output into the table.
#include "fill_benchmarks.h"
#include "module_benchmarks.h"
#include "module_session.h"
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        const std::vector<bench::Workload> samples = bench::SampleWorkloads(bench::ModuleSession::Get().Samples());
        std::vector<bench::Workload> workloads = {bench::TwentyKilobytePage()};
        workloads.insert(workloads.end(), samples.begin(), samples.end());
        bench::RegisterFillBenchmarks(workloads);
        bench::RegisterModuleBenchmarks(samples);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
