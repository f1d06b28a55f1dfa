// The module boundary as a host sees it: exports, the class factory and the component's creation.
#include "module_fixture.h"

namespace blockpage::test {
namespace {

using cf::response_provider::IResponseProviderSetup;

// Both requests go straight to the export, so the two addresses can be compared. AddRef and
// Release both answer 0: the factory keeps no count, and the raw pointers here need no release.
TEST(Exports, FactoryIsOneStaticObjectForTheClassOnly) {
    IObjectFactory* first = nullptr;
    IObjectFactory* second = nullptr;
    ASSERT_EQ(Module().GetObjectFactory()(nullptr, 0xDB26EDA2u, &first), 0);
    ASSERT_EQ(Module().GetObjectFactory()(nullptr, 0xDB26EDA2u, &second), 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->AddRef(), 0);
    EXPECT_EQ(first->Release(), 0);

    // The factory's own identifier and 0 both give the same pointer. For the unknown identifier,
    // asked still holds first from the call before, so null afterwards shows that a refusal clears
    // the output.
    void* asked = nullptr;
    EXPECT_EQ(first->QueryInterface(IObjectFactory::kIid, &asked), 0);
    EXPECT_EQ(asked, first);
    EXPECT_EQ(first->QueryInterface(0, &asked), 0);
    EXPECT_EQ(asked, first);
    EXPECT_EQ(first->QueryInterface(0x12345678u, &asked), static_cast<oru::ResultCode>(0x80000001u));
    EXPECT_EQ(asked, nullptr);

    // refused starts as a valid pointer, so the null check proves the export wrote to it.
    // 0xDB26EDA3 is one above the accepted identifier, which shows that the whole value is
    // compared.
    for (std::uint32_t classId : {0u, 1u, 0xDB26EDA3u, 0xFFFFFFFFu}) {
        IObjectFactory* refused = first;
        EXPECT_EQ(Module().GetObjectFactory()(nullptr, classId, &refused), static_cast<oru::ResultCode>(0x80000043u));
        EXPECT_EQ(refused, nullptr);
    }
    EXPECT_EQ(Module().GetObjectFactory()(nullptr, 0xDB26EDA2u, nullptr), static_cast<oru::ResultCode>(0x80000046u));
}

// 0 means the module may be unloaded, 1 that one of its objects is alive. The second check runs
// while factory is held, so a factory reference alone does not keep the module in use; only the
// component does.
TEST(Exports, CanUnloadFollowsTheComponentsLife) {
    host::Host host;
    EXPECT_EQ(CanUnload(), 0);
    const auto factory = Factory();
    EXPECT_EQ(CanUnload(), 0);
    oru::objptr_t<IObject> component;
    ASSERT_EQ(factory->CreateInstance(host.Locator(), 0, component.PutVoid()), 0);
    EXPECT_EQ(CanUnload(), 1);
    // The component has to go while host still exists, because its memory came from that host's
    // allocator; the block count then returns to 0.
    component.Reset();
    EXPECT_EQ(CanUnload(), 0);
    EXPECT_EQ(host.GetAllocator().LiveBlocks(), 0);
}

TEST(Exports, CreateInstanceAnswersTheComponentsInterfaces) {
    host::Host host;
    const auto factory = Factory();
    oru::objptr_t<IObject> first;
    ASSERT_EQ(factory->CreateInstance(host.Locator(), 0, first.PutVoid()), 0);
    oru::objptr_t<IObject> websiteControl;
    EXPECT_EQ(first.QueryTo(websiteControl, 0x665DD2D2u), 0);
    EXPECT_EQ(first.get(), websiteControl.get()) << "identifier 0 yields the first interface";
    // These interfaces are only checked for being present. Their addresses are not compared with
    // first, since an object with several bases may give a different pointer for each.
    for (oru::iid_t iid : {0xC6479785u, 0x41E174A2u, 0x284E907Fu, 0x5B3C7077u, 0x60FB69A2u, 0x703CDDC0u, 0x225EE19Cu}) {
        oru::objptr_t<IObject> other;
        EXPECT_EQ(first.QueryTo(other, iid), 0) << std::hex << iid;
        EXPECT_NE(other.get(), nullptr);
    }

    // The component from above is still alive, so the refused creation is measured against this
    // count and not against 0. CanUnload stays 1 for the same reason.
    const std::int64_t blocks = host.GetAllocator().LiveBlocks();
    void* none = &host;
    EXPECT_EQ(factory->CreateInstance(host.Locator(), 0xBADu, &none), static_cast<oru::ResultCode>(0x80000001u));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CanUnload(), 1);
    EXPECT_EQ(host.GetAllocator().LiveBlocks(), blocks);
}

TEST(Exports, CreateInstanceRefusesMissingArguments) {
    host::Host host;
    const auto factory = Factory();
    // A non-null start value makes the later null check meaningful: with no locator the call fails
    // but still clears the output. The second call has no output to clear and returns the same
    // code.
    void* out = &host;
    EXPECT_EQ(factory->CreateInstance(nullptr, 0, &out), static_cast<oru::ResultCode>(0x80000046u));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(host.Locator(), 0, nullptr), static_cast<oru::ResultCode>(0x80000046u));
    EXPECT_EQ(CanUnload(), 0);
}

// One way to make CreateInstance fail: arrange prepares the host before the call, result is the
// exact code expected, and recordStart is compared with the beginning of the last trace record.
struct CreationFailure {
    const char* name;
    void (*arrange)(host::Host&);
    oru::ResultCode result;
    const char* recordStart; // nullptr: no record
};

// The first and last rows expect the same code, 0x8000004C, and are told apart by their records.
// Without a tracer the creation fails with a code of its own, 0x80000072.
const CreationFailure kCreationFailures[] = {
    {"no allocator", [](host::Host& h) { h.GetLocator().FailInterface(IAllocator::kIid, oru::rc::kNotFound); },
     static_cast<oru::ResultCode>(0x8000004Cu), nullptr},
    {"allocator returns null", [](host::Host& h) { h.GetAllocator().AllocFault().FailNext(); },
     static_cast<oru::ResultCode>(0x80000041u), "Exception during object construction: bad_alloc"},
    {"no tracer for the component",
     [](host::Host& h) { h.GetLocator().FailInterface(oru::ITracer::kIid, oru::rc::kNotFound); },
     static_cast<oru::ResultCode>(0x80000072u), nullptr},
    {"no localization manager",
     [](host::Host& h) {
         h.GetLocator().FailInterface(localization_manager::ILocalizationManager::kIid, oru::rc::kNotFound);
     },
     static_cast<oru::ResultCode>(0x8000004Cu), "Failed to construct object; result = 8000004c"},
};

TEST(Exports, EveryCreationFailureLeavesNothingBehind) {
    for (const CreationFailure& row : kCreationFailures) {
        SCOPED_TRACE(row.name);
        // Each row gets a new host, so an armed fault or a record from one row cannot reach the
        // next.
        host::Host host;
        row.arrange(host);
        void* out = &host;
        EXPECT_EQ(Factory()->CreateInstance(host.Locator(), 0, &out), row.result);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CanUnload(), 0);
        EXPECT_EQ(host.GetAllocator().LiveBlocks(), 0);
        const auto records = host.GetTracer().Records();
        // A row without recordStart accepts an empty trace or a last record of another kind; it
        // fails only when the last record starts with "Failed to construct".
        if (!row.recordStart) {
            EXPECT_TRUE(records.empty() || records.back().rfind("Failed to construct", 0) != 0);
        } else {
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back().rfind(row.recordStart, 0), 0u) << records.back();
            // The "Failed" text is compared whole because it ends with the result in hexadecimal,
            // 8000004c, which must agree with the row's code. The bad_alloc text is only a
            // beginning, and what follows it is left open.
            if (std::string_view(row.recordStart).rfind("Failed", 0) == 0) {
                EXPECT_EQ(records.back(), row.recordStart);
            }
        }
    }
}

TEST(Exports, ComponentRecordsCarryItsPrefixAndReserveRoomForIt) {
    host::Host host;
    oru::objptr_t<IResponseProviderSetup> setup;
    ASSERT_EQ(Factory()->CreateInstance(host.Locator(), IResponseProviderSetup::kIid, setup.PutVoid()), 0);
    // Default settings name no templates folder, so Construct refuses them and leaves exactly one
    // record, which says why.
    cf::response_provider::Settings empty;
    EXPECT_EQ(setup->Construct(&empty), static_cast<oru::ResultCode>(0x80000072u));
    const auto records = host.GetTracer().Records();
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 matches only at the start, so 0 means "begins with". The adjacent
    // literals join without a separator: the expected text runs
    // "...ResponseProvider::Constructresponse_provider_impl(".
    EXPECT_EQ(records[0].rfind("CF\tResponseProvider\tcf::response_provider::ResponseProvider::Construct"
                               "response_provider_impl(",
                               0),
              0u)
        << records[0];
    EXPECT_NE(records[0].find("html templates path is required"), std::string::npos);
}

} // namespace
} // namespace blockpage::test
