// Host: the services wired into one locator and their fault points into one plan.
#include <blockpage_host/host.h>

#include <gtest/gtest.h>

namespace blockpage::host {
namespace {

// Builds a complete Host and checks that its locator hands out the same objects as its getters,
// that each fault kind has a point in its plan, and that destroying it releases everything. Lookup
// asks the locator for an interface and lets the smart pointer take the result; a failed lookup is
// reported but does not stop the test, which then compares a null pointer.
template <class T> oru::objptr_t<T> Lookup(const Host& host, oru::iid_t iid) {
    oru::objptr_t<T> service;
    EXPECT_EQ(host.Locator()->GetInterface(iid, 0, service.PutVoid()), oru::rc::kOk);
    return service;
}

TEST(Host, RegistersEveryServiceUnderItsIdentifier) {
    Host host;
    EXPECT_EQ(Lookup<IAllocator>(host, IAllocator::kIid).get(), &host.GetAllocator());
    EXPECT_EQ(Lookup<oru::ITracer>(host, oru::ITracer::kIid).get(), &host.GetTracer());
    EXPECT_EQ(Lookup<localization_manager::ILocalizationManager>(host, localization_manager::ILocalizationManager::kIid)
                  .get(),
              &host.GetLocalizationManager());
    EXPECT_EQ(Lookup<IEnvironment>(host, IEnvironment::kIid).get(), &host.GetEnvironment());
    EXPECT_EQ(Lookup<cf::categorization::wcc_view::ICategoryViewFactory>(
                  host, cf::categorization::wcc_view::ICategoryViewFactory::kIid)
                  .get(),
              &host.GetCategoryViewFactory());
    EXPECT_EQ(Lookup<IServiceLocator>(host, IServiceLocator::kIid).get(), &host.GetLocator());
}

TEST(Host, PlansAFaultOfEveryKind) {
    Host host;
    for (FaultKind kind : kAllFaultKinds)
        EXPECT_TRUE(host.GetFaults().Has(kind)) << FaultKindName(kind);

    host.GetFaults()[FaultKind::kAlloc].FailNext();
    // FailNext without a number hits the next call, so this one allocation returns null.
    EXPECT_EQ(host.GetAllocator().Alloc(4), nullptr);
    host.GetFaults()[FaultKind::kLookup].FailNext();
    oru::objptr_t<IAllocator> allocator;
    EXPECT_TRUE(oru::Failed(host.Locator()->GetInterface(IAllocator::kIid, 0, allocator.PutVoid())));
    // The refused allocation is counted as well. A count of exactly 1 also means that nothing else
    // has passed this point since the host was built.
    EXPECT_EQ(host.GetFaults().Passed()[static_cast<std::size_t>(FaultKind::kAlloc)], 1u);
    host.GetFaults().ResetAll();
    EXPECT_EQ(host.GetFaults().Passed()[static_cast<std::size_t>(FaultKind::kLookup)], 0u);
}

TEST(Host, LeavesNoObjectBehind) {
    // Compared with a count taken beforehand rather than with zero, so objects alive elsewhere do
    // not matter. The inner scope ends the host before the second count.
    const auto before = LiveObjectCount();
    { Host host; }
    EXPECT_EQ(LiveObjectCount(), before);
}

} // namespace
} // namespace blockpage::host
