/*
 * Times the ways of filling each workload's page against each other and counts what the engine
 * allocates. Registration builds one FillRunners per workload, whose constructor already fills the
 * page and throws std::logic_error when the ways disagree, so nothing is timed for a workload that
 * fails that check. The registered lambdas hold references to these objects and run later, when
 * the library starts the benchmarks.
 */
#include "fill_benchmarks.h"

#include "allocation_counter.h"
#include "fill_runners.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace bench {
namespace {

// The way to run comes in as a pointer to member. The page is made anew in each iteration, so its
// construction and release are timed too.
template <class Run> void Fill(benchmark::State& state, const FillRunners& runners, Run run) {
    for (auto _ : state) {
        oru::string8_t page;
        (runners.*run)(page);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * runners.Page().size()));
}

// Apart from Fill because Ctemplate writes a std::string, which a page of oru::string8_t can't
// take.
void FillCtemplate(benchmark::State& state, const FillRunners& runners) {
    for (auto _ : state) {
        std::string page;
        runners.Ctemplate(page);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * runners.Page().size()));
}

// Allocations of one page by the engine: the page itself and nothing else while the arena has room.
void EngineAllocations(benchmark::State& state, const FillRunners& runners) {
    AllocationCounts counts;
    for (auto _ : state) {
        // Opened before the page, so the page's own blocks count. The counting flag belongs to the
        // whole process, so this must not run on several threads.
        CountingScope scope;
        oru::string8_t page;
        runners.Engine(page);
        benchmark::DoNotOptimize(page.data());
        counts.heap += scope.Counts().heap;
        counts.cxx += scope.Counts().cxx;
    }
    // An average: 1000 blocks over 1000 iterations show as 1.0.
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["heap_per_page"] = static_cast<double>(counts.heap) / iterations;
    state.counters["new_per_page"] = static_cast<double>(counts.cxx) / iterations;
}

} // namespace

void RegisterFillBenchmarks(const std::vector<Workload>& workloads) {
    for (const Workload& workload : workloads) {
        // Kept for the life of the program: the benchmarks run after registration.
        const FillRunners& runners = *new FillRunners(workload);
        const std::string prefix = "fill/" + workload.name + "/";
        benchmark::RegisterBenchmark((prefix + "engine").c_str(),
                                     [&runners](benchmark::State& s) { Fill(s, runners, &FillRunners::Engine); });
        benchmark::RegisterBenchmark((prefix + "boost").c_str(),
                                     [&runners](benchmark::State& s) { Fill(s, runners, &FillRunners::Boost); });
        // Without ctemplate the call would only clear a string, and its row would mean nothing.
        if (FillRunners::HasCtemplate()) {
            benchmark::RegisterBenchmark((prefix + "ctemplate").c_str(),
                                         [&runners](benchmark::State& s) { FillCtemplate(s, runners); });
        }
        benchmark::RegisterBenchmark((prefix + "copy").c_str(),
                                     [&runners](benchmark::State& s) { Fill(s, runners, &FillRunners::Copy); });
        if (workload.name == "anti_phishing") {
            // The engine alone on threads: what the machine gives when nothing is shared but the template. Each
            // thread composes into its one page string, as the module's thread rows do.
            const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            // With 6 cores the range gives 1, 2, 4 and 6 threads. Real time is needed for the
            // rate, since CPU time adds up over the threads.
            benchmark::RegisterBenchmark((std::string("fill_threads/") + workload.name + "/engine").c_str(),
                                         [&runners](benchmark::State& s) {
                                             oru::string8_t page;
                                             for (auto _ : s) {
                                                 runners.Engine(page);
                                                 benchmark::DoNotOptimize(page.data());
                                                 benchmark::ClobberMemory();
                                             }
                                             s.SetItemsProcessed(s.iterations());
                                         })
                ->ThreadRange(1, cores)
                ->UseRealTime();
        }
        // The fixed count makes the average cover the same 1000 pages in every run.
        benchmark::RegisterBenchmark(("allocations/engine_" + workload.name).c_str(), [&runners](benchmark::State& s) {
            EngineAllocations(s, runners);
        })->Iterations(1000);
    }
}

} // namespace bench
