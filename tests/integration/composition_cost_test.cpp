// What a composition costs the host, on every verdict of every feature: into a page string that already uses the
// stored template's allocator and has room, nothing is allocated and no host object's reference count changes,
// while the page, the result and the trace records stay what a composition into a new string gives; and the host
// without instrumentation gives the same pages, results and records as the instrumented one.
#include "scenario.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace blockpage::test {
namespace {

using namespace scenario;
using cf::response_provider::IResponseProviderSetup;

constexpr char kUrl[] = "http://cost.example/<b>a</b>?q='1'&r=\"2\"&long=0123456789012345678901234567890123456789";

// Process-heap blocks taken while counting is on (the module's and the host's; Linux only, through the layer's
// hooks, which this program exports).
std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gHeapBlocks{0};

std::int32_t References(IObject& object) {
    object.AddRef();
    return object.Release();
}

// The reference counts of every service the host registers.
std::vector<std::int32_t> ServiceReferences(host::Host& host) {
    return {References(host.GetLocator()),     References(host.GetAllocator()),
            References(host.GetTracer()),      References(host.GetLocalizationManager()),
            References(host.GetEnvironment()), References(host.GetCategoryViewFactory())};
}

class CompositionCost : public ::testing::Test {
protected:
    void SetUp() override { WriteFiles(templates_, translations_); }

    std::unique_ptr<host::Host> MakeHost(bool instrumented) const {
        host::HostOptions options;
        options.translations = translations_.Path();
        options.instrumented = instrumented;
        return std::make_unique<host::Host>(options);
    }

    // The component and one provider of each feature on host.
    void Start(host::Host& host, oru::objptr_t<IResponseProviderSetup>& setup, Providers& providers) const {
        ASSERT_EQ(Factory()->CreateInstance(host.Locator(), IResponseProviderSetup::kIid, setup.PutVoid()), 0);
        const cf::response_provider::Settings settings = MakeSettings(templates_.Path());
        ASSERT_EQ(setup->Construct(&settings), 0);
        for (Feature feature : kFeatures)
            ASSERT_EQ(Obtain(setup.get(), feature, kEnglish, providers), 0) << FeatureName(feature);
    }

    ScratchFolder templates_;
    ScratchFolder translations_;
};

TEST_F(CompositionCost, APageWithRoomTakesNoMemoryAndNoReference) {
    auto host = MakeHost(true);
    oru::objptr_t<IResponseProviderSetup> setup;
    Providers providers;
    ASSERT_NO_FATAL_FAILURE(Start(*host, setup, providers));
    host::CountingAllocator& allocator = host->GetAllocator();
    host::Tracer& tracer = host->GetTracer();

    for (const VerdictCase& c : VerdictCases(kUrl)) {
        SCOPED_TRACE(c.name);
        // A new string: the composition gives it its buffer; the records it writes are the reference.
        tracer.Clear();
        oru::string8_t page;
        ASSERT_EQ(c.compose(providers, &page), c.expected);
        const std::vector<std::string> records = tracer.Records();
        if (c.expected != 0) continue;
        const std::string first = WithoutTime(Text(page));
        ASSERT_EQ(page.allocator(), nullptr) << "the stored template's allocator is the process heap's";

        // The same string again: it has the template's allocator and room for the page.
        tracer.Clear();
        const char* const buffer = page.data();
        const std::vector<std::int32_t> references = ServiceReferences(*host);
        allocator.ResetCounters();
        const std::uint64_t heapBefore = gHeapBlocks.load();
        gCounting.store(true);
        const oru::ResultCode result = c.compose(providers, &page);
        gCounting.store(false);
        EXPECT_EQ(gHeapBlocks.load() - heapBefore, 0u) << "process-heap blocks";
        EXPECT_EQ(allocator.AllocCalls() + allocator.ReallocCalls() + allocator.FreeCalls(), 0u);
        EXPECT_EQ(ServiceReferences(*host), references);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(page.data(), buffer) << "the page left its buffer";
        EXPECT_EQ(WithoutTime(Text(page)), first);
        EXPECT_EQ(tracer.Records(), records);
    }
    providers.Reset();
    setup.Reset();
    EXPECT_EQ(CanUnload(), 0);
    EXPECT_EQ(host->GetAllocator().LiveBlocks(), 0);
}

TEST_F(CompositionCost, AFailedCompositionLeavesAPageWithRoomAsItWas) {
    auto host = MakeHost(true);
    oru::objptr_t<IResponseProviderSetup> setup;
    Providers providers;
    ASSERT_NO_FATAL_FAILURE(Start(*host, setup, providers));
    const std::string before(4096, 'x');
    for (const VerdictCase& c : VerdictCases(kUrl)) {
        if (c.expected == 0) continue;
        SCOPED_TRACE(c.name);
        oru::string8_t page(before.c_str());
        EXPECT_EQ(c.compose(providers, &page), c.expected);
        EXPECT_EQ(Text(page), before);
    }
}

TEST_F(CompositionCost, TheUninstrumentedHostGivesTheSamePagesResultsAndRecords) {
    auto counted = MakeHost(true);
    auto plain = MakeHost(false);
    for (host::FaultKind kind : host::kAllFaultKinds)
        EXPECT_FALSE(plain->GetFaults().Has(kind)) << host::FaultKindName(kind);
    oru::objptr_t<IResponseProviderSetup> countedSetup, plainSetup;
    Providers countedProviders, plainProviders;
    ASSERT_NO_FATAL_FAILURE(Start(*counted, countedSetup, countedProviders));
    ASSERT_NO_FATAL_FAILURE(Start(*plain, plainSetup, plainProviders));
    std::size_t composed = 0;
    std::size_t recorded = 0;
    for (const VerdictCase& c : VerdictCases(kUrl)) {
        SCOPED_TRACE(c.name);
        counted->GetTracer().Clear();
        plain->GetTracer().Clear();
        oru::string8_t countedPage, plainPage;
        ASSERT_EQ(c.compose(countedProviders, &countedPage), c.expected);
        ASSERT_EQ(c.compose(plainProviders, &plainPage), c.expected);
        EXPECT_EQ(WithoutTime(Text(plainPage)), WithoutTime(Text(countedPage)));
        EXPECT_EQ(plain->GetTracer().Records(), counted->GetTracer().Records());
        composed += c.expected == 0;
        recorded += counted->GetTracer().RecordCount();
    }
    EXPECT_GT(composed, 0u);
    EXPECT_GT(recorded, 0u) << "the refused verdicts write records";
    // It counts nothing, and still gives every object back.
    EXPECT_EQ(plain->GetAllocator().AllocCalls(), 0u);
    plainProviders.Reset();
    plainSetup.Reset();
    countedProviders.Reset();
    countedSetup.Reset();
    EXPECT_EQ(CanUnload(), 0);
}

} // namespace
} // namespace blockpage::test

#if !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) int oruTestHeapAllocHook(std::size_t /*bytes*/) {
    if (blockpage::test::gCounting.load(std::memory_order_relaxed)) {
        blockpage::test::gHeapBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return 1;
}
extern "C" __attribute__((visibility("default"))) void oruTestHeapTrackHook(void* /*block*/, int /*delta*/) {}
#endif
