#include "module_benchmarks.h"

#include "allocation_counter.h"
#include "fill_runners.h"
#include "module_session.h"

#include <runtime/datetime.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace bench {
namespace {

// How the pages of a benchmark are held: a new string for each page, or one string per thread that every page
// is composed into again (as a server's connection keeps its answer buffer).
enum class PageString { kNew, kReused };

// feature, or the anti-phishing page without the timestamp for none, on the session of the host asked for.
void Compose(benchmark::State& state, std::optional<Feature> feature, PageString pages, bool instrumented = false) {
    const ModuleSession& session = ModuleSession::Get(instrumented);
    oru::string8_t reused;
    for (auto _ : state) {
        oru::string8_t fresh;
        oru::string8_t& page = pages == PageString::kReused ? reused : fresh;
        if ((feature ? session.Compose(*feature, page) : session.ComposeWithoutTimestamp(page)) != 0) {
            state.SkipWithError("ComposeNotificationHtml failed");
            break;
        }
        benchmark::DoNotOptimize(page.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void GetProvider(benchmark::State& state, Feature feature) {
    const ModuleSession& session = ModuleSession::Get();
    for (auto _ : state) {
        if (session.GetAndReleaseProvider(feature) != 0) {
            state.SkipWithError("GetResponseProvider failed");
            break;
        }
    }
}

void BlockedResource(benchmark::State& state, const char* resource) {
    const ModuleSession& session = ModuleSession::Get();
    oru::string16_t address;
    for (const char* c = resource; *c; ++c)
        address.push_back(static_cast<char16_t>(*c));
    for (auto _ : state) {
        oru::ByteBuffer body;
        oru::string16_t type;
        if (session.ComposeBlockedResource(address, body, type) != 0) {
            state.SkipWithError("ComposeBlockedResource failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
}

// An attacker's verdict on the sample anti-phishing page: a blocked URL of kilobytes KB made of a token the page
// fills later, and a report link that carries the URL. Verdict texts never become tokens, so the page grows with
// the URL, not with its square.
void TokenFilledUrl(benchmark::State& state, std::size_t kilobytes) {
    const ModuleSession& session = ModuleSession::Get();
    std::string url = "http://phish.example/?";
    while (url.size() < kilobytes * 1024)
        url += "%FALSEPOSITIVEWARNURL%";
    url.resize(kilobytes * 1024);
    const std::string report = "https://report.example/?u=" + url;
    const cf::anti_phishing::http::AntiPhishingVerdict verdict{
        0, 1, oru::string8_t(report.data(), report.size(), nullptr), oru::string8_t(url.data(), url.size(), nullptr)};
    std::size_t bytes = 0;
    for (auto _ : state) {
        oru::string8_t page;
        if (session.ComposeAntiPhishing(verdict, page) != 0) {
            state.SkipWithError("ComposeNotificationHtml failed");
            break;
        }
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["url_bytes"] = static_cast<double>(url.size());
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

// Allocations and trace records of one composition, by the module, the host and their runtimes together, on the
// instrumented host (which counts its allocator's calls and keeps the records).
void Allocations(benchmark::State& state, Feature feature, PageString pages) {
    const ModuleSession& session = ModuleSession::Get(true);
    blockpage::host::Host& host = session.Host();
    const std::uint64_t hostAllocs = host.GetAllocator().AllocCalls();
    const std::size_t records = host.GetTracer().RecordCount();
    AllocationCounts counts;
    oru::string8_t reused;
    if (pages == PageString::kReused) session.Compose(feature, reused);
    for (auto _ : state) {
        CountingScope scope;
        oru::string8_t fresh;
        oru::string8_t& page = pages == PageString::kReused ? reused : fresh;
        session.Compose(feature, page);
        benchmark::DoNotOptimize(page.data());
        const AllocationCounts now = scope.Counts();
        counts.heap += now.heap;
        counts.cxx += now.cxx;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["heap_per_page"] = static_cast<double>(counts.heap) / iterations;
    state.counters["new_per_page"] = static_cast<double>(counts.cxx) / iterations;
    state.counters["host_allocator_per_page"] =
        static_cast<double>(host.GetAllocator().AllocCalls() - hostAllocs) / iterations;
    state.counters["trace_records_per_page"] =
        static_cast<double>(host.GetTracer().RecordCount() - records) / iterations;
}

// Allocations of the module's timestamp resolver alone (what the host's localizer calls for the timestamp).
void TimestampAllocations(benchmark::State& state) {
    AllocationCounts counts;
    for (auto _ : state) {
        CountingScope scope;
        const oru::string16_t text = oru::datetime::FormatTimestamp();
        benchmark::DoNotOptimize(text.data());
        const AllocationCounts now = scope.Counts();
        counts.heap += now.heap;
        counts.cxx += now.cxx;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["heap_per_page"] = static_cast<double>(counts.heap) / iterations;
    state.counters["new_per_page"] = static_cast<double>(counts.cxx) / iterations;
}

// The module's page is the engine's page of the same sample workload, but for the time of day.
void CheckPages(const std::vector<Workload>& workloads) {
    const ModuleSession& session = ModuleSession::Get();
    for (const FeatureInfo& info : kFeatures) {
        oru::string8_t page;
        if (session.Compose(info.feature, page) != 0) {
            std::fprintf(stderr, "bench: %s: ComposeNotificationHtml failed\n", std::string(info.stem).c_str());
            continue;
        }
        std::string got(page.data(), page.size());
        for (const Workload& workload : workloads) {
            if (workload.name != info.stem) continue;
            const FillRunners runners(workload);
            const std::string& expected = runners.Page();
            const std::size_t at = expected.find("12:34:56");
            if (at != std::string::npos && got.size() == expected.size()) got.replace(at, 8, "12:34:56");
            if (got != expected) {
                std::fprintf(stderr, "bench: %s: the module's page is not the engine workload's page\n",
                             std::string(info.stem).c_str());
            }
        }
    }
}

} // namespace

void RegisterModuleBenchmarks(const std::vector<Workload>& workloads) {
    CheckPages(workloads);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const FeatureInfo& info : kFeatures) {
        const Feature feature = info.feature;
        const std::string name(info.stem);
        benchmark::RegisterBenchmark(("compose/" + name).c_str(),
                                     [feature](benchmark::State& s) { Compose(s, feature, PageString::kNew); });
        benchmark::RegisterBenchmark(("compose_threads/" + name).c_str(),
                                     [feature](benchmark::State& s) { Compose(s, feature, PageString::kReused); })
            ->ThreadRange(1, cores)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("get_provider/" + name).c_str(),
                                     [feature](benchmark::State& s) { GetProvider(s, feature); });
        benchmark::RegisterBenchmark(("allocations/" + name).c_str(), [feature](benchmark::State& s) {
            Allocations(s, feature, PageString::kNew);
        })->Iterations(1000);
        benchmark::RegisterBenchmark(("allocations/" + name + "_reused_page").c_str(), [feature](benchmark::State& s) {
            Allocations(s, feature, PageString::kReused);
        })->Iterations(1000);
    }
    // The same compositions on the instrumented host, whose every call counts in shared counters.
    benchmark::RegisterBenchmark(
        "compose_threads/anti_phishing_instrumented_host",
        [](benchmark::State& s) { Compose(s, Feature::kAntiPhishing, PageString::kReused, true); })
        ->ThreadRange(1, cores)
        ->UseRealTime();
    // The anti-phishing page without the time of day: what the timestamp path costs, alone and on threads.
    benchmark::RegisterBenchmark("compose_without_timestamp/anti_phishing",
                                 [](benchmark::State& s) { Compose(s, std::nullopt, PageString::kNew); });
    benchmark::RegisterBenchmark("compose_threads/anti_phishing_without_timestamp",
                                 [](benchmark::State& s) { Compose(s, std::nullopt, PageString::kReused); })
        ->ThreadRange(1, cores)
        ->UseRealTime();
    benchmark::RegisterBenchmark("allocations/timestamp_resolver_alone", TimestampAllocations)->Iterations(1000);
    for (const std::size_t kilobytes : {64, 130, 300}) {
        benchmark::RegisterBenchmark(("attack/token_filled_url_" + std::to_string(kilobytes) + "kb").c_str(),
                                     [kilobytes](benchmark::State& s) { TokenFilledUrl(s, kilobytes); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("blocked_resource/gif",
                                 [](benchmark::State& s) { BlockedResource(s, "http://ads.example.com/banner.png"); });
    benchmark::RegisterBenchmark("blocked_resource/swf",
                                 [](benchmark::State& s) { BlockedResource(s, "http://ads.example.com/movie.swf"); });
}

} // namespace bench
