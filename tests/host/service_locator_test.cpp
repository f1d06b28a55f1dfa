// ServiceLocator: lookups by identifier, refusals on demand, per-identifier counts, object identity.
#include <blockpage_host/counting_allocator.h>
#include <blockpage_host/environment.h>
#include <blockpage_host/service_locator.h>

#include <gtest/gtest.h>

namespace blockpage::host {
namespace {

// Checks ServiceLocator by its result codes, returned pointers and the count of live objects. Each
// fixture test starts with a fresh locator that has one service registered, the allocator, and
// lookups that expect a result go through Take, which also owns the reference handed out. Refusals
// come in two forms: FailInterface blocks one identifier until Restore, while LookupFault counts
// lookups of all identifiers together. The last test does without the fixture, because it needs
// the live count from before its own objects are made.
class ServiceLocatorTest : public ::testing::Test {
protected:
    // The member initialisers below have already run when this body starts, so both objects exist
    // by now.
    ServiceLocatorTest() { locator->Register(IAllocator::kIid, allocator); }

    // Looks iid up expecting a result; takes over the reference a successful lookup hands out.
    template <class T> oru::objptr_t<T> Take(oru::iid_t iid, oru::ResultCode expected) {
        void* object = reinterpret_cast<void*>(1); // must come back null on failure
        EXPECT_EQ(locator->GetInterface(iid, 0, &object), expected);
        if (oru::Failed(expected)) {
            EXPECT_EQ(object, nullptr);
        }
        // Attach adopts the reference without adding one, so a caller that ignores the return
        // value still releases it at the end of its statement. T must be the interface that iid
        // names, since the cast from void* cannot check it.
        return oru::objptr_t<T>::Attach(static_cast<T*>(object));
    }

    oru::objptr_t<ServiceLocator> locator = MakeObject<ServiceLocator>();
    oru::objptr_t<CountingAllocator> allocator = MakeObject<CountingAllocator>();
};

TEST_F(ServiceLocatorTest, HandsOutTheRegisteredServiceWithItsOwnReference) {
    auto taken = Take<IAllocator>(IAllocator::kIid, oru::rc::kOk);
    EXPECT_EQ(taken.get(), static_cast<IAllocator*>(allocator.get()));
    // Counted while taken still holds the allocator. Unregistering it and clearing the fixture's
    // pointer must leave this number alone; clearing taken must lower it by exactly one.
    const auto live = LiveObjectCount();
    locator->Unregister(IAllocator::kIid);
    allocator = nullptr;
    EXPECT_EQ(LiveObjectCount(), live); // the looked-up reference keeps it
    taken = nullptr;
    EXPECT_EQ(LiveObjectCount(), live - 1);
}

TEST_F(ServiceLocatorTest, RefusesWhatItDoesNotHave) {
    Take<IEnvironment>(IEnvironment::kIid, oru::rc::kNotFound);
    EXPECT_EQ(locator->GetInterface(IAllocator::kIid, 0, nullptr), oru::rc::kInvalidArgument);
    // A service registered under an identifier it does not implement fails in its QueryInterface.
    locator->Register(IEnvironment::kIid, allocator);
    Take<IEnvironment>(IEnvironment::kIid, oru::rc::kNoInterface);
    locator->Unregister(IEnvironment::kIid);
    // The code changes back from kNoInterface to kNotFound, which keeps a wrong registration apart
    // from a missing one.
    Take<IEnvironment>(IEnvironment::kIid, oru::rc::kNotFound);
}

TEST_F(ServiceLocatorTest, AnswersForItselfUnlessSomethingElseIsRegistered) {
    EXPECT_EQ(Take<IServiceLocator>(IServiceLocator::kIid, oru::rc::kOk).get(), locator.get());
    auto other = MakeObject<ServiceLocator>();
    // A registration under the locator's own identifier takes precedence over the built-in answer
    // seen in the lookup above.
    locator->Register(IServiceLocator::kIid, other);
    EXPECT_EQ(Take<IServiceLocator>(IServiceLocator::kIid, oru::rc::kOk).get(), other.get());
}

TEST_F(ServiceLocatorTest, FailsOneIdentifierWithTheChosenCodeUntilRestored) {
    locator->FailInterface(IAllocator::kIid, oru::rc::kAccessDenied);
    Take<IAllocator>(IAllocator::kIid, oru::rc::kAccessDenied);
    EXPECT_TRUE(Take<IServiceLocator>(IServiceLocator::kIid, oru::rc::kOk));
    locator->Restore(IAllocator::kIid);
    EXPECT_TRUE(Take<IAllocator>(IAllocator::kIid, oru::rc::kOk));
}

TEST_F(ServiceLocatorTest, FailsTheNthLookupOverall) {
    locator->LookupFault().SetCode(oru::rc::kUnexpected);
    // The count starts here: of the three lookups below the first passes, the second fails and the
    // third passes. Passed includes the refused one, hence 3 with 1 failure.
    locator->LookupFault().FailNext(2);
    EXPECT_TRUE(Take<IAllocator>(IAllocator::kIid, oru::rc::kOk));
    Take<IAllocator>(IAllocator::kIid, oru::rc::kUnexpected);
    EXPECT_TRUE(Take<IAllocator>(IAllocator::kIid, oru::rc::kOk));
    EXPECT_EQ(locator->LookupFault().Passed(), 3u);
    EXPECT_EQ(locator->LookupFault().Failures(), 1u);
}

TEST_F(ServiceLocatorTest, CountsLookupsPerIdentifierFailuresIncluded) {
    locator->FailInterface(IEnvironment::kIid);
    Take<IEnvironment>(IEnvironment::kIid, oru::rc::kNotFound);
    Take<IEnvironment>(IEnvironment::kIid, oru::rc::kNotFound);
    Take<IAllocator>(IAllocator::kIid, oru::rc::kOk);
    EXPECT_EQ(locator->Lookups(IEnvironment::kIid), 2u);
    EXPECT_EQ(locator->Lookups(IAllocator::kIid), 1u);
    // An identifier that was never looked up counts as zero.
    EXPECT_EQ(locator->Lookups(0x12345678u), 0u);
    EXPECT_EQ(locator->TotalLookups(), 3u);
    locator->ResetCounts();
    EXPECT_EQ(locator->TotalLookups(), 0u);
}

TEST_F(ServiceLocatorTest, QueryInterfaceAnswersZeroAndItsOwnIdentifierOnly) {
    struct Case {
        oru::iid_t iid;
        oru::ResultCode expected;
    };
    for (const Case c : {Case{0, oru::rc::kOk}, Case{IServiceLocator::kIid, oru::rc::kOk},
                         Case{IAllocator::kIid, oru::rc::kNoInterface}, Case{0xFFFFFFFFu, oru::rc::kNoInterface}}) {
        SCOPED_TRACE(c.iid);
        oru::objptr_t<IObject> object;
        EXPECT_EQ(locator->QueryInterface(c.iid, object.PutVoid()), c.expected);
        EXPECT_EQ(object.get() != nullptr, c.expected == oru::rc::kOk);
    }
    EXPECT_EQ(locator->QueryInterface(0, nullptr), oru::rc::kInvalidArgument);
}

TEST(HostObjects, AreCountedUntilTheLastReferenceGoes) {
    const auto before = LiveObjectCount();
    {
        auto locator = MakeObject<ServiceLocator>();
        // The temporary reference ends with this statement, so the registration alone keeps the
        // allocator alive. The count of two proves that, and leaving the block must free both
        // objects.
        locator->Register(IAllocator::kIid, MakeObject<CountingAllocator>());
        EXPECT_EQ(LiveObjectCount(), before + 2);
    }
    EXPECT_EQ(LiveObjectCount(), before);
}

} // namespace
} // namespace blockpage::host
