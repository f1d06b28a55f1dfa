// cf::ServiceLocatorSocks<oru::ITracer>: hands out its substitute for the tracer, the wrapped locator for the
// locator, forwards the rest; its creation checks.
#include "support/host_services.h"
#include "support/text.h"

#include <errors/logic_error.h>
#include <runtime/exception.h>
#include <runtime/objbase.h>
#include <services/service_locator_socks.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using module_test::FakeTracer;
using module_test::HostServices;
using Socks = cf::ServiceLocatorSocks<oru::ITracer>;

// The function name as it appears in the exception's location line, with the struct keyword in the
// template argument; the comparison is exact.
constexpr char kCreate[] = "cf::ServiceLocatorSocks<struct oru::ITracer>::Create";

// Each test gets a fresh host and substitute. objectsBefore_ is declared last, so it is read after
// those two were built, and TearDown runs before they are destroyed; what is left to compare is
// the objects the test itself created.
class ServiceLocatorSocksTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore_); }
    HostServices host_;
    FakeTracer substitute_;
    LONG objectsBefore_ = oru::ModuleObjectCount();
};

TEST_F(ServiceLocatorSocksTest, GetInterfaceRouting) {
    module_test::FakeAllocator other;
    // Registers a second allocator under an unrelated number, which shows that forwarding goes by
    // the number and not by the interface type.
    host_.locator.Provide<IAllocator>(0x12345678u, &other);
    host_.locator.Refuse(0x0BADF00Du, static_cast<oru::ResultCode>(0x8000004Cu));
    {
        const oru::objptr_t<Socks> socks = Socks::Create(&substitute_, &host_.locator);
        struct Case {
            oru::iid_t iid;
            std::uint32_t result;
            void* object;
        };
        // The expected pointers are cast to the interface first, because GetInterface returns a
        // void* to the interface part and the enclosing object may start at another address.
        const Case cases[] = {
            {oru::ITracer::kIid, 0, static_cast<oru::ITracer*>(&substitute_)},
            {IServiceLocator::kIid, 0, static_cast<IServiceLocator*>(&host_.locator)}, // never the wrapper itself
            {IAllocator::kIid, 0, static_cast<IAllocator*>(&host_.allocator)},
            {0x12345678u, 0, static_cast<IAllocator*>(&other)},
            {0x0BADF00Du, 0x8000004C, nullptr}, // the wrapped locator's failure, unchanged
            {0x77777777u, 0x80000001, nullptr},
        };
        for (const Case& c : cases) {
            // Starts as a non-null pointer, so the null expected in the failing cases proves that
            // the call cleared it.
            void* object = &object;
            const int asksBefore = host_.locator.Asks(c.iid);
            EXPECT_EQ(static_cast<std::uint32_t>(socks->GetInterface(c.iid, 0, &object)), c.result)
                << std::hex << c.iid;
            EXPECT_EQ(object, c.object) << std::hex << c.iid;
            // The substitute and the wrapped locator are handed out without asking the wrapped
            // locator; any other number must reach it exactly once.
            const bool forwarded = c.iid != oru::ITracer::kIid && c.iid != IServiceLocator::kIid;
            EXPECT_EQ(host_.locator.Asks(c.iid) - asksBefore, forwarded ? 1 : 0) << std::hex << c.iid;
            // A successful call gives the caller a reference. Keeping it would break the reference
            // counts checked below.
            if (object) static_cast<IObject*>(object)->Release();
        }
        // A missing out pointer is an invalid argument, even for the interface the wrapper serves
        // itself.
        EXPECT_EQ(static_cast<std::uint32_t>(socks->GetInterface(oru::ITracer::kIid, 0, nullptr)), 0x80000046u);
        EXPECT_EQ(substitute_.References(), 1) << "the wrapper's own reference";
    }
    // The wrapper's reference goes with it, at the end of the block.
    EXPECT_EQ(substitute_.References(), 0);
    EXPECT_EQ(other.References(), 0);
}

// QueryInterface and GetInterface differ on purpose for the same number: asked for
// IServiceLocator, the first returns the wrapper, the second the locator inside it.
TEST_F(ServiceLocatorSocksTest, QueryInterfaceAnswersItself) {
    const oru::objptr_t<Socks> socks = Socks::Create(&substitute_, &host_.locator);
    for (const oru::iid_t iid : {0u, IServiceLocator::kIid}) {
        void* object = nullptr;
        ASSERT_EQ(socks->QueryInterface(iid, &object), 0);
        EXPECT_EQ(object, static_cast<IServiceLocator*>(socks.get()));
        static_cast<IServiceLocator*>(object)->Release();
    }
    void* object = &object;
    // The substitute can be had through GetInterface alone; here its interface is refused and the
    // out pointer cleared.
    EXPECT_EQ(static_cast<std::uint32_t>(socks->QueryInterface(oru::ITracer::kIid, &object)), 0x80000001u);
    EXPECT_EQ(object, nullptr);
}

// Expects Create to raise a LogicError with this description, the name in kCreate and the invalid
// argument code. File and line aren't compared, so moving the code doesn't break the test.
void ExpectLogicError(IServiceLocator* locator, oru::ITracer* substitute, const std::string& description) {
    try {
        (void)Socks::Create(substitute, locator);
        ADD_FAILURE() << "no exception";
    } catch (const cf::helpers::LogicError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(std::string("): Throw in function ") + kCreate + "\n"), std::string::npos) << what;
        EXPECT_NE(what.find("[cf::helpers::except_info::Description_*] = " + description + "\n"), std::string::npos)
            << what;
        EXPECT_EQ(e.Result(), static_cast<int>(0x80000046u));
    }
}

TEST_F(ServiceLocatorSocksTest, CreateChecksInOrder) {
    ExpectLogicError(nullptr, &substitute_, "ServiceLocatorSocks::Create(): service locator requiered");
    // With both arguments null the locator's message wins, which fixes the order of the two
    // checks.
    ExpectLogicError(nullptr, nullptr, "ServiceLocatorSocks::Create(): service locator requiered");
    ExpectLogicError(&host_.locator, nullptr,
                     "ServiceLocatorSocks::Create(): what is these socks about without interface?");
}

TEST_F(ServiceLocatorSocksTest, CreateFailsWhenTheObjectBaseCannotBeFilled) {
    HostServices host;
    // The new object needs the host's allocator for its base. Without it creation fails with a
    // code of its own, 0x80000072, and not with the locator's 0x8000004C.
    host.locator.Refuse(IAllocator::kIid, static_cast<oru::ResultCode>(0x8000004Cu));
    try {
        (void)Socks::Create(&substitute_, &host.locator);
        ADD_FAILURE() << "no exception";
    } catch (const oru::SystemException& e) {
        EXPECT_EQ(module_test::Std(e.Description()), u"ServiceLocatorSocks::Create(): failed to create an object");
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80000072u);
    }
    // A failed creation must not keep a reference to the substitute.
    EXPECT_EQ(substitute_.References(), 0);
    EXPECT_EQ(host.tracer.Records().size(), 1u) << "the construction dispatcher's record";
}

} // namespace
