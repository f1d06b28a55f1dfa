// Fault sweeps through the exports: one whole host scenario is run once to count the fault points of each kind,
// then once more for every point N with exactly the Nth point failing. After every run nothing crashed, every
// call answered success or a negative code (and left its outputs empty on failure), nothing leaked, and the
// module holds no object.
#include "scenario.h"

#include "../support/test_texts.h"

#include <oru/byte_buffer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace blockpage::test {
namespace {

using namespace scenario;
using cf::response_provider::IResponseProviderSetup;
using cf::response_provider::Settings;
using host::FaultKind;

// The process heap of the Linux layer, failed and watched through its test hooks (defined at the end). Only
// allocations made while the module is being called count as fault points, so that the scenario's own strings
// never fail.
std::atomic<bool> gHeapGate{false};
host::FaultPoint gHeapFault;
std::atomic<std::int64_t> gHeapLive{0};

class HeapGate {
public:
    HeapGate() noexcept { gHeapGate.store(true, std::memory_order_relaxed); }
    ~HeapGate() { gHeapGate.store(false, std::memory_order_relaxed); }
    HeapGate(const HeapGate&) = delete;
    HeapGate& operator=(const HeapGate&) = delete;
};

constexpr char kUrl[] = "http://x.example/<script>document.title='p0wn'</script>?a=1&b=\"2\"%REASON_INFO%";
constexpr oru::ResultCode kCrossed = static_cast<oru::ResultCode>(0x8BADF00Du);

// What one run saw.
struct Outcome {
    std::vector<std::string> problems;
    std::map<std::string, std::string> pages; // successful compositions by case name
    std::map<std::string, oru::ResultCode> results;
};

// The files of the scenario and the expected pages, shared by every run of the test program.
struct World {
    ScratchFolder templates;
    ScratchFolder translations;
    Settings settings;
    std::vector<VerdictCase> cases;
    Outcome baseline;
    std::array<std::uint64_t, host::kFaultKindCount> points{};
    std::uint64_t heapPoints = 0;

    World() {
        WriteFiles(templates, translations);
        settings = MakeSettings(templates.Path());
        cases = VerdictCases(kUrl);
    }
};

class Run {
public:
    Run(const World& world, const Settings& settings, const Outcome* baseline, Outcome& out)
        : world_(world), settings_(settings), baseline_(baseline), out_(out) {}

    void Go(host::Host& host) {
        oru::objptr_t<IObjectFactory> factory;
        Step(
            "oruGetObjectFactory",
            [&] { return Module().GetObjectFactory()(nullptr, cf::response_provider::kClassId, factory.Put()); },
            [&] { return bool(factory); });
        oru::objptr_t<IResponseProviderSetup> setup;
        if (factory) {
            Step(
                "CreateInstance",
                [&] { return factory->CreateInstance(host.Locator(), IResponseProviderSetup::kIid, setup.PutVoid()); },
                [&] { return bool(setup); });
        }
        if (setup) Serve(host, setup);
        Call([&] {
            setup.Reset();
            factory.Reset();
            return oru::rc::kOk;
        });
    }

private:
    template <class F> oru::ResultCode Call(F&& f) {
        HeapGate gate;
        try {
            return f();
        } catch (...) {
            Problem("an exception crossed the module boundary");
            return kCrossed;
        }
    }

    void Problem(const std::string& text) { out_.problems.push_back(step_ + ": " + text); }

    // A call that fills an out pointer: success with it set, or a negative code with it null.
    template <class F, class G> oru::ResultCode Step(std::string step, F&& call, G&& filled) {
        step_ = std::move(step);
        const oru::ResultCode result = Call(call);
        out_.results[step_] = result;
        if (result > 0) Problem("positive result " + std::to_string(result));
        if (result == 0 && !filled()) Problem("success without a result");
        if (result < 0 && filled()) Problem("failure with a result left in the out pointer");
        return result;
    }

    void Serve(host::Host& host, const oru::objptr_t<IResponseProviderSetup>& setup) {
        step_ = "Construct(null)";
        if (Call([&] { return setup->Construct(nullptr); }) >= 0) Problem("null settings accepted");
        step_ = "Construct";
        const oru::ResultCode constructed = Call([&] { return setup->Construct(&settings_); });
        if (constructed > 0) Problem("positive result");

        Providers providers;
        for (Feature feature : kFeatures) {
            const oru::ResultCode got = Step(
                "GetResponseProvider " + std::string(FeatureName(feature)),
                [&] { return Obtain(setup.get(), feature, kEnglish, providers); },
                [&] { return providers.Has(feature); });
            if (got == 0 && constructed != 0) Problem("a provider from a component whose Construct failed");
        }
        RequestIntoFilledPointer(setup);
        Step(
            "GetResponseProvider placeholders", [&] { return ObtainPlaceholders(setup.get(), providers); },
            [&] { return bool(providers.placeholders); });

        for (const VerdictCase& c : world_.cases) {
            if (providers.Has(c.feature)) ComposePage(c, providers);
        }
        if (providers.placeholders) {
            for (const char* resource : {"http://x.example/ad.gif", "http://x.example/movie.SWF?x=1"}) {
                ComposePlaceholder(resource, providers.placeholders, &host.GetAllocator());
                ComposePlaceholder(resource, providers.placeholders, nullptr);
            }
        }
        Call([&] {
            providers.Reset();
            return oru::rc::kOk;
        });
    }

    // A request whose out pointer is not null fails and leaves it as it was.
    void RequestIntoFilledPointer(const oru::objptr_t<IResponseProviderSetup>& setup) {
        step_ = "GetResponseProvider into a filled pointer";
        oru::objptr_t<cf::response_provider::IAntiMalwareProviderSource> source;
        if (Call([&] { return setup.QueryTo(source); }) != 0) {
            Problem("the component lacks its own interface");
            return;
        }
        std::uint32_t language = kEnglish;
        auto* sentinel = reinterpret_cast<cf::anti_malware::IHttpResponseProvider*>(&language);
        cf::anti_malware::IHttpResponseProvider* provider = sentinel;
        if (Call([&] { return source->GetResponseProvider(&language, &provider); }) >= 0) Problem("accepted");
        if (provider != sentinel) Problem("the out pointer was changed");
        Call([&] {
            source.Reset();
            return oru::rc::kOk;
        });
    }

    void ComposePage(const VerdictCase& c, const Providers& providers) {
        step_ = "ComposeNotificationHtml " + c.name;
        constexpr char kEarlier[] = "earlier content";
        oru::string8_t page(kEarlier);
        const oru::ResultCode result = Call([&] { return c.compose(providers, &page); });
        const std::string text = Text(page);
        out_.results[step_] = result;
        if (result > 0) Problem("positive result");
        if (result < 0) {
            if (text != kEarlier) Problem("a failed composition changed the page");
            return;
        }
        if (c.expected != 0) {
            Problem("a verdict the feature refuses gave a page");
            return;
        }
        out_.pages[c.name] = text;
        // Placeholder steps abort the composition when they fail, so a page handed out has every one of them
        // filled as in the page without faults; localized key tokens are best effort and may stay.
        if (text.find("<script>") != std::string::npos) Problem("the URL's markup is in the page unescaped");
        if (text.find(ReferenceEscapeHtml("<script>document.title='p0wn'</script>")) == std::string::npos) {
            Problem("the escaped URL is missing");
        }
        if (baseline_) {
            const auto expected = baseline_->pages.find(c.name);
            if (expected == baseline_->pages.end()) {
                Problem("a page where the run without faults had none");
            } else if (Placeholders(text) != Placeholders(expected->second)) {
                Problem("placeholders differ from the page without faults:\n" + text);
            }
        }
    }

    void ComposePlaceholder(const char* resource, const oru::objptr_t<IBlockedResourceProvider>& provider,
                            IAllocator* allocator) {
        step_ = std::string("ComposeBlockedResource ") + resource + (allocator ? " (host allocator)" : " (heap)");
        const bool flash = std::string_view(resource).find(".SWF") != std::string_view::npos;
        const oru::string16_t address = Wide(resource);
        oru::ByteBuffer body(allocator);
        oru::string16_t type;
        const oru::ResultCode result =
            Call([&] { return provider->ComposeBlockedResource(&address, 0, &body, &type); });
        if (result > 0) Problem("positive result");
        if (result != 0) return;
        const std::string bytes(reinterpret_cast<const char*>(body.data()), body.size());
        if (flash && (bytes.size() != kSwfSize || bytes.rfind("FWS", 0) != 0 ||
                      Narrow(type) != "application/x-shockwave-flash")) {
            Problem("not the movie");
        }
        if (!flash && (bytes.size() != kGifSize || bytes.rfind("GIF89a", 0) != 0 || Narrow(type) != "image/gif")) {
            Problem("not the image");
        }
    }

    const World& world_;
    const Settings& settings_;
    const Outcome* baseline_;
    Outcome& out_;
    std::string step_;
};

// One whole run with a fresh host; arm sets up the fault before the module sees the host.
Outcome RunScenario(const World& world, const Settings& settings, const Outcome* baseline,
                    const std::function<void(host::Host&)>& arm, const std::function<void(host::Host&)>& inspect) {
    Outcome out;
    const std::int64_t heapBefore = gHeapLive.load();
    {
        host::HostOptions options;
        options.translations = world.translations.Path();
        host::Host host(options);
        host.GetFaults().ResetAll();
        arm(host);
        Run(world, settings, baseline, out).Go(host);
        host.GetFaults().DisarmAll();
        gHeapFault.Disarm();
        if (inspect) inspect(host);
        const auto after = [&out](const std::string& text) { out.problems.push_back("after the run: " + text); };
        if (CanUnload() != 0) after("module objects still alive");
        if (host.GetAllocator().LiveBlocks() != 0) {
            after(std::to_string(host.GetAllocator().LiveBlocks()) + " host allocator blocks alive");
        }
        if (host.GetAllocator().BadFrees() != 0) after("blocks freed that the host allocator did not give out");
        if (host.GetTracer().OutstandingBuffers() != 0) after("record buffers never committed");
        if (host.GetTracer().BadCommits() != 0) after("records committed with a bad buffer or length");
    }
    const std::int64_t heapLeft = gHeapLive.load() - heapBefore;
    if (heapLeft != 0) {
        out.problems.push_back("after the run: " + std::to_string(heapLeft) + " process heap blocks alive");
    }
    return out;
}

World& TheWorld() {
    // Built on first use, inside a test, so that the temporary folders get a test's name; removed at exit.
    static World world;
    static const bool counted = [] {
        // Counting run: every point of every kind passes; its pages are the baseline.
        gHeapFault.Reset();
        world.baseline = RunScenario(
            world, world.settings, nullptr, [](host::Host&) {},
            [](host::Host& host) { world.points = host.GetFaults().Passed(); });
        world.heapPoints = gHeapFault.Passed();
        return true;
    }();
    static_cast<void>(counted);
    return world;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t most = 5) {
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size() && i < most; ++i) {
        out << "\n  " << lines[i];
    }
    if (lines.size() > most) out << "\n  ... " << lines.size() - most << " more";
    return out.str();
}

void PrintSwept(std::string_view kind, std::uint64_t points, std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ swept    ] %.*s: %llu fault points in %.2f s\n", static_cast<int>(kind.size()), kind.data(),
                static_cast<unsigned long long>(points), seconds);
    std::fflush(stdout);
}

TEST(FaultSweep, RunWithoutFaultsGivesTheExpectedResults) {
    const World& world = TheWorld();
    EXPECT_TRUE(world.baseline.problems.empty()) << Joined(world.baseline.problems, 50);
    for (const VerdictCase& c : world.cases) {
        const auto found = world.baseline.results.find("ComposeNotificationHtml " + c.name);
        ASSERT_NE(found, world.baseline.results.end()) << c.name;
        EXPECT_EQ(found->second, c.expected) << c.name;
    }
    for (const auto& [name, page] : world.baseline.pages) {
        SCOPED_TRACE(name);
        EXPECT_EQ(page.find('$'), std::string::npos) << "every key token is filled: " << page;
        const auto left = Placeholders(page);
        EXPECT_TRUE(std::find(left.begin(), left.end(), "%URLTOREPORT%") == left.end()) << page;
        EXPECT_TRUE(std::find(left.begin(), left.end(), "%NEVER_FILLED%") != left.end()) << page;
    }
    // The same run again passes the same points: the sweeps below depend on it.
    std::array<std::uint64_t, host::kFaultKindCount> again{};
    gHeapFault.Reset();
    const Outcome second = RunScenario(
        world, world.settings, &world.baseline, [](host::Host&) {},
        [&again](host::Host& host) { again = host.GetFaults().Passed(); });
    EXPECT_TRUE(second.problems.empty()) << Joined(second.problems);
    EXPECT_EQ(again, world.points);
#if !defined(_WIN32)
    EXPECT_EQ(gHeapFault.Passed(), world.heapPoints);
#endif
}

class HostFaultSweep : public ::testing::TestWithParam<FaultKind> {};

TEST_P(HostFaultSweep, EveryPointFailsCleanly) {
    const World& world = TheWorld();
    ASSERT_TRUE(world.baseline.problems.empty()) << Joined(world.baseline.problems);
    const FaultKind kind = GetParam();
    const std::uint64_t points = world.points[static_cast<std::size_t>(kind)];
    // Trace points are only passed where something fails; the scenario has refused verdicts for that. No record
    // the module writes outgrows the tracer's first 512-byte buffer, so growth is never asked for.
    if (kind != FaultKind::kTraceGrowth) {
        EXPECT_GT(points, 0u) << "the scenario never reaches a point of this kind";
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t failedRuns = 0;
    for (std::uint64_t n = 1; n <= points; ++n) {
        std::uint64_t failures = 0;
        const Outcome out = RunScenario(
            world, world.settings, &world.baseline, [&](host::Host& host) { host.GetFaults()[kind].FailAt(n); },
            [&](host::Host& host) { failures = host.GetFaults()[kind].Failures(); });
        EXPECT_EQ(failures, 1u) << "point " << n << " of " << points << " was not reached";
        if (!out.problems.empty() && ++failedRuns <= 10) {
            ADD_FAILURE() << host::FaultKindName(kind) << " point " << n << " of " << points << ":"
                          << Joined(out.problems);
        }
    }
    EXPECT_EQ(failedRuns, 0u);
    PrintSwept(host::FaultKindName(kind), points, start);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostFaultSweep, ::testing::ValuesIn(host::kAllFaultKinds),
                         [](const ::testing::TestParamInfo<FaultKind>& param) {
                             std::string name(host::FaultKindName(param.param));
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

TEST(FaultSweep, ProcessHeap) {
#if defined(_WIN32)
    GTEST_SKIP() << "the process heap is Windows' own here; it is swept on the native build";
#else
    const World& world = TheWorld();
    ASSERT_TRUE(world.baseline.problems.empty()) << Joined(world.baseline.problems);
    ASSERT_GT(world.heapPoints, 0u);
    const auto start = std::chrono::steady_clock::now();
    std::size_t failedRuns = 0;
    for (std::uint64_t n = 1; n <= world.heapPoints; ++n) {
        gHeapFault.Reset();
        gHeapFault.FailAt(n);
        const Outcome out = RunScenario(
            world, world.settings, &world.baseline, [](host::Host&) {}, nullptr);
        EXPECT_EQ(gHeapFault.Failures(), 1u) << "point " << n << " was not reached";
        if (!out.problems.empty() && ++failedRuns <= 10) {
            ADD_FAILURE() << "heap point " << n << " of " << world.heapPoints << ":" << Joined(out.problems);
        }
    }
    gHeapFault.Reset();
    EXPECT_EQ(failedRuns, 0u);
    PrintSwept("process-heap", world.heapPoints, start);
#endif
}

// Template files: the layer has no hook for its file calls, so each template load of the scenario (one per
// feature) is made to fail from the outside, by pointing that feature at a file that cannot be opened or that
// reads as nothing. The size query and the read of a file that opened cannot be failed this way.
TEST(FaultSweep, TemplateFiles) {
    World& world = TheWorld();
    ASSERT_TRUE(world.baseline.problems.empty()) << Joined(world.baseline.problems);
    std::filesystem::create_directories(world.templates.Path() / "a-folder.html");
    world.templates.Write("empty.html", "");
    struct Way {
        const char* name;
        const char* file;
    };
    std::vector<Way> ways = {
        {"missing file", "missing.html"},
        {"missing folder", "no-such-folder\\fdc.html"},
        {"a folder", "a-folder.html"},
        {"an empty file", "empty.html"},
    };
#if !defined(_WIN32)
    if (::symlink("loop.html", (world.templates.Path() / "loop.html").c_str()) == 0) {
        ways.push_back({"a link to itself", "loop.html"});
    }
#endif
    const auto start = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    for (const Way& way : ways) {
        for (Feature feature : kFeatures) {
            // Web site control takes an empty template as it is and composes empty pages.
            if (way.file == std::string_view("empty.html") && feature == Feature::kWebSiteControl) continue;
            SCOPED_TRACE(std::string(way.name) + " for " + std::string(FeatureName(feature)));
            Settings settings = MakeSettings(world.templates.Path());
            TemplateFileOf(settings, feature) = Wide(way.file);
            const Outcome out = RunScenario(
                world, settings, &world.baseline, [](host::Host&) {}, nullptr);
            ++runs;
            EXPECT_TRUE(out.problems.empty()) << Joined(out.problems);
            const auto result = out.results.find("GetResponseProvider " + std::string(FeatureName(feature)));
            ASSERT_NE(result, out.results.end());
            EXPECT_LT(result->second, 0) << "the load was not failed";
            EXPECT_TRUE(std::none_of(world.cases.begin(), world.cases.end(), [&](const VerdictCase& c) {
                return c.feature == feature && out.pages.count(c.name);
            }));
        }
    }
    std::printf("[ swept    ] template-file: %zu template loads x %zu ways (the open failing, or an empty read)\n",
                kFeatures.size(), ways.size());
    PrintSwept("template-file", runs, start);
}

} // namespace
} // namespace blockpage::test

#if !defined(_WIN32)
// The Linux layer's heap hooks. The executable exports them, so the module's weak references bind here too.
extern "C" __attribute__((visibility("default"))) int oruTestHeapAllocHook(std::size_t /*bytes*/) {
    using namespace blockpage::test;
    if (gHeapGate.load(std::memory_order_relaxed) && gHeapFault.Pass()) return 0;
    return 1;
}

extern "C" __attribute__((visibility("default"))) void oruTestHeapTrackHook(void* /*block*/, int delta) {
    blockpage::test::gHeapLive.fetch_add(delta, std::memory_order_relaxed);
}
#endif
