// The lookups that raise on failure: GetInterfaceChecked, CreateInstanceChecked, GetNamedInterface, and the
// wrapped locator an owner builds.
#include "support/host_services.h"
#include "support/text.h"

#include <runtime/exception.h>
#include <runtime/objbase.h>
#include <runtime/objclient.h>
#include <services/get_interface.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using module_test::HostServices;
using module_test::Std;

// Differs from the codes the other failures in these tests carry, so finding it in an exception
// shows that the locator's answer was passed on unchanged.
constexpr oru::ResultCode kRefusal = static_cast<oru::ResultCode>(0x8000004Cu);

TEST(GetInterfaceChecked, ReturnsTheServiceOrRaisesWithTheLocatorsCode) {
    HostServices host;
    {
        const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(&host.locator);
        EXPECT_EQ(tracer.get(), &host.tracer);
    }
    // From here on the locator answers this one interface with the refusal code; the lookup has to
    // turn that return value into an exception.
    host.locator.Refuse(IEnvironment::kIid, kRefusal);
    try {
        (void)oru::GetInterfaceChecked<IEnvironment>(&host.locator);
        ADD_FAILURE() << "no exception";
    } catch (const oru::SystemException& e) {
        EXPECT_EQ(Std(e.Description()), u"Can't get interface");
        EXPECT_EQ(e.Code(), kRefusal);
    }
}

TEST(CreateInstanceChecked, RaisesWithTheCreationsCode) {
    HostServices host;
    // A creation function takes the locator and an out reference and reports through its return
    // value. This one leaves the pointer empty and fails.
    const auto failing = [](IServiceLocator*, oru::objptr_t<oru::ITracer>& out) {
        out.Reset();
        return static_cast<oru::ResultCode>(0x80000041u);
    };
    try {
        (void)oru::CreateInstanceChecked<oru::ITracer>(failing, &host.locator);
        ADD_FAILURE() << "no exception";
    } catch (const oru::SystemException& e) {
        // The text is fixed for every failed creation; what went wrong is told by the code alone.
        EXPECT_EQ(Std(e.Description()), u"Can't create instance");
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80000041u);
    }
    const auto working = [&host](IServiceLocator*, oru::objptr_t<oru::ITracer>& out) {
        out = oru::objptr_t<oru::ITracer>(&host.tracer);
        return oru::rc::kOk;
    };
    // The same call with a succeeding function returns the object it put into the out reference,
    // without an exception.
    EXPECT_EQ(oru::CreateInstanceChecked<oru::ITracer>(working, &host.locator).get(), &host.tracer);
}

TEST(GetNamedInterface, NullLocatorAndRefusal) {
    // A null locator is rejected with its own exception type and an empty description, so the
    // interface name passed here doesn't show up in it.
    try {
        (void)cf::helpers::GetNamedInterface<IEnvironment>(nullptr, IEnvironment::kIid, "IEnvironment");
        ADD_FAILURE() << "no exception";
    } catch (const oru::InvalidArgumentException& e) {
        EXPECT_TRUE(e.Description().empty());
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80000046u);
    }
    HostServices host;
    // The refusal is keyed by the number, which must equal the one passed to the lookup below; the
    // name takes no part in finding the service.
    host.locator.Refuse(0x9E168F3Fu, kRefusal);
    try {
        (void)cf::helpers::GetNamedInterface<localization_manager::ILocalizationManager>(
            &host.locator, 0x9E168F3Fu, "localization_manager::ILocalizationManager");
        ADD_FAILURE() << "no exception";
    } catch (const oru::SystemException& e) {
        // The name argument is appended to the fixed text, which is how this lookup tells more
        // than GetInterfaceChecked does.
        EXPECT_EQ(Std(e.Description()), u"Can't get interface - localization_manager::ILocalizationManager");
        EXPECT_EQ(e.Code(), kRefusal);
    }
    const oru::objptr_t<IAllocator> allocator =
        cf::helpers::GetNamedInterface<IAllocator>(&host.locator, IAllocator::kIid, "IAllocator");
    EXPECT_EQ(allocator.get(), &host.allocator);
}

TEST(WrapServiceLocator, TheOwnersTracerCarriesItsPrefix) {
    HostServices host;
    // The count covers the whole module, so the test compares differences and not absolute
    // numbers.
    const LONG objectsBefore = oru::ModuleObjectCount();
    {
        const oru::objptr_t<IServiceLocator> wrapped =
            cf::helpers::WrapServiceLocator(&host.locator, "CF\tPICResponseProvider");
        const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(wrapped.get());
        // Asking the wrapped locator for the tracer yields another object than the host's, the one
        // that adds the prefix.
        EXPECT_NE(tracer.get(), &host.tracer);
        char* buffer = nullptr;
        // Asserted, because the buffer is handed back in the commit below and would still be null
        // after a failure.
        ASSERT_EQ(tracer->RequestRecordBuffer(300, &buffer, 4), 0);
        // Commits zero characters of own text, so the host's record shows exactly what was put in
        // front: the prefix and one more tab.
        tracer->CommitRecord(buffer, 0);
        EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore + 2);
    }
    EXPECT_EQ(host.tracer.Records(), std::vector<std::string>{"CF\tPICResponseProvider\t"});
    // Both objects have to go with the block's pointers; a leaked reference would keep the count
    // above its start.
    EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore);
}

} // namespace
