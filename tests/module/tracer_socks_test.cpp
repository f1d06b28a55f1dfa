// cf::TracerSocks: the prefix room reserved in the inner buffer, the prefix written at commit, nesting, creation.
#include "support/host_services.h"
#include "support/text.h"

#include <errors/logic_error.h>
#include <runtime/exception.h>
#include <runtime/objbase.h>
#include <runtime/trace_record.h>
#include <services/service_locator_socks.h>
#include <services/tracer_socks.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using module_test::FakeTracer;
using module_test::HostServices;
using Request = FakeTracer::Request;

// 19 characters; with the tab that separates prefix and record, the room is 20 bytes. The prefix
// below has 22 and takes 23.
constexpr char kComponent[] = "CF\tResponseProvider";
constexpr char kProvider[] = "CF\tFDCResponseProvider";

void Write(oru::ITracer* tracer, const std::string& text) {
    const oru::TraceRecord record(tracer);
    // A fatal check leaves only this helper, not the calling test, so a refused record shows up
    // again in the caller's comparison of the records.
    ASSERT_TRUE(record);
    oru::TraceWriter writer(record);
    // There is no explicit commit: the writer's destructor commits on return, even when the text
    // is empty.
    writer.WriteCString(text.c_str());
}

class TracerSocksTest : public ::testing::Test {
protected:
    // Runs after the test body, when its local wrappers are gone but the host services, being
    // fixture members, still exist.
    void TearDown() override { EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore_) << "every wrapper was destroyed"; }
    HostServices host_;
    // The count covers the whole module, so tests compare it with this starting value and not with
    // zero.
    LONG objectsBefore_ = oru::ModuleObjectCount();
};

TEST_F(TracerSocksTest, ReservesThePrefixRoomAndWritesThePrefixAtCommit) {
    {
        const oru::objptr_t<cf::TracerSocks> socks = cf::TracerSocks::Create(&host_.locator, kComponent);
        EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore_ + 1);
        Write(socks.get(), "the record");
        // An empty record still gets the prefix, so the tracer receives a line holding the prefix
        // and its tab alone.
        Write(socks.get(), "");
    }
    // The extra byte is the tab between prefix and text.
    const std::size_t room = std::strlen(kComponent) + 1;
    EXPECT_EQ(host_.tracer.Requests(), (std::vector<Request>{{300, static_cast<std::uint32_t>(512 + room), false},
                                                             {300, static_cast<std::uint32_t>(512 + room), false}}));
    EXPECT_EQ(host_.tracer.Records(),
              (std::vector<std::string>{"CF\tResponseProvider\tthe record", "CF\tResponseProvider\t"}));
}

TEST_F(TracerSocksTest, ARequestOf512AsksTheInnerTracerFor532) {
    const oru::objptr_t<cf::TracerSocks> socks = cf::TracerSocks::Create(&host_.locator, kComponent);
    char* buffer = nullptr;
    // The pointer handed back lies behind the reserved room, so the caller can use all 512 bytes
    // it asked for and knows nothing of the prefix.
    ASSERT_EQ(socks->RequestRecordBuffer(300, &buffer, 512), 0);
    EXPECT_EQ(host_.tracer.Requests(), (std::vector<Request>{{300, 532, false}}));
    std::memcpy(buffer, "abc", 3);
    // The length counts the caller's bytes only. The wrapper fills in the 20 bytes in front, and
    // 23 reach the inner tracer.
    EXPECT_EQ(socks->CommitRecord(buffer, 3), 0);
    EXPECT_EQ(host_.tracer.Records(), std::vector<std::string>{"CF\tResponseProvider\tabc"});
}

TEST_F(TracerSocksTest, GrowthGoesThroughWithTheInnerPointer) {
    const oru::objptr_t<cf::TracerSocks> socks = cf::TracerSocks::Create(&host_.locator, "P");
    {
        const oru::TraceRecord record(socks.get());
        oru::TraceWriter writer(record);
        writer.WriteCString(std::string(500, 'a').c_str());
        writer.WriteCString(std::string(100, 'b').c_str());
    }
    // The prefix "P" and its tab take 2 bytes on every request. The writer first asks for 512,
    // then needs 600 and asks for 1024, so the inner tracer sees 514 and 1026. The wrapper must
    // add the room again on growth, or the buffer would be 2 bytes short.
    EXPECT_EQ(host_.tracer.Requests(), (std::vector<Request>{{300, 514, false}, {1000, 1026, true}}));
    EXPECT_EQ(host_.tracer.Records(), std::vector<std::string>{"P\t" + std::string(500, 'a') + std::string(100, 'b')});
}

// The pointer the caller keeps stays prefix-length behind the inner buffer's start, granted or refused.
TEST_F(TracerSocksTest, RefusalsPassThroughUnchanged) {
    const oru::objptr_t<cf::TracerSocks> socks = cf::TracerSocks::Create(&host_.locator, "P");
    char* buffer = nullptr;
    ASSERT_EQ(socks->RequestRecordBuffer(300, &buffer, 10), 0);
    char* const held = buffer;
    // Refuses the growth but leaves the buffer already granted in place, so the caller still has
    // something to commit.
    host_.tracer.RefuseGrowths(1);
    EXPECT_EQ(socks->RequestRecordBuffer(1000, &buffer, 20), FakeTracer::kRefused);
    // The caller's pointer must come back unmoved. If it were shifted by the prefix length once
    // more, or left at the inner start, the commit below would work on the wrong address.
    EXPECT_EQ(buffer, held);
    EXPECT_EQ(socks->CommitRecord(buffer, 0), 0);
    EXPECT_EQ(host_.tracer.Records(), std::vector<std::string>{"P\t"});

    host_.tracer.RefuseRecords();
    char* refused = nullptr;
    EXPECT_EQ(socks->RequestRecordBuffer(300, &refused, 512), FakeTracer::kRefused);
    // Null must stay null. Null plus the prefix length would look like a real buffer to the
    // caller.
    EXPECT_EQ(refused, nullptr);
    // With no buffer there is nowhere to put the prefix, so the wrapper must not write one before
    // passing the call on.
    EXPECT_EQ(socks->CommitRecord(nullptr, 0), 0);
    EXPECT_EQ(host_.tracer.NullCommits(), 1) << "a null commit is passed on";
}

TEST_F(TracerSocksTest, NestedPrefixesOuterFirst) {
    {
        const oru::objptr_t<cf::TracerSocks> outer = cf::TracerSocks::Create(&host_.locator, kComponent);
        // Puts the outer wrapper in the place of the host's tracer, so that the inner one, created
        // from this locator, writes through it.
        const oru::objptr_t<cf::ServiceLocatorSocks<oru::ITracer>> wrapped =
            cf::ServiceLocatorSocks<oru::ITracer>::Create(outer.get(), &host_.locator);
        const oru::objptr_t<cf::TracerSocks> inner = cf::TracerSocks::Create(wrapped.get(), kProvider);
        Write(inner.get(), "text");
        // Writing to the outer wrapper directly shows that the inner prefix belongs to the inner
        // wrapper's records alone.
        Write(outer.get(), "outer only");
    }
    EXPECT_EQ(host_.tracer.Records(), (std::vector<std::string>{"CF\tResponseProvider\tCF\tFDCResponseProvider\ttext",
                                                                "CF\tResponseProvider\touter only"}));
    const auto requests = host_.tracer.Requests();
    // A fatal check, because the next line indexes the list.
    ASSERT_EQ(requests.size(), 2u);
    // Each layer adds its own room on the way in: the inner one turns 512 into 535, the outer one
    // makes that 555.
    EXPECT_EQ(requests[0].size, 512u + 20 + 23);
}

TEST_F(TracerSocksTest, OneLetterPrefix) {
    {
        const oru::objptr_t<cf::TracerSocks> socks = cf::TracerSocks::Create(&host_.locator, "X");
        Write(socks.get(), "r");
    }
    EXPECT_EQ(host_.tracer.Records(), std::vector<std::string>{"X\tr"});
}

TEST_F(TracerSocksTest, CreateWithoutPrefixIsALogicError) {
    // Null and the empty text are refused alike. The cast gives both list elements the same type,
    // which the loop needs to deduce its list.
    for (const char* prefix : {static_cast<const char*>(nullptr), ""}) {
        try {
            (void)cf::TracerSocks::Create(&host_.locator, prefix);
            ADD_FAILURE() << "no exception";
        } catch (const cf::helpers::LogicError& e) {
            const std::string what = e.what();
            const std::string first = what.substr(0, what.find('\n'));
            // A search from the end limited to position 0 is a test for "starts with". The number
            // in the parentheses is left out of both checks, so edits that move the throw do not
            // break them.
            EXPECT_EQ(first.rfind("helpers/tracer/tracer_socks(", 0), 0u) << first;
            EXPECT_NE(first.find("): Throw in function cf::TracerSocks::Create"), std::string::npos) << first;
            EXPECT_NE(what.find("[cf::helpers::except_info::Description_*] = What do you need these socks for without "
                                "prefix?\n"),
                      std::string::npos);
            EXPECT_EQ(e.Result(), static_cast<int>(0x80000046u));
        }
    }
    // The failed attempts must not leave a counted object behind.
    EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore_);
}

// Creation fails when the object base cannot be filled; the construction dispatcher gives the code.
TEST_F(TracerSocksTest, CreateFailures) {
    struct Case {
        const char* name;
        oru::iid_t refused;
        std::uint32_t code;
        std::vector<std::string> records;
    };
    // Without an allocator the tracer can still be reached, so the failure leaves a record.
    // Without a tracer there is nowhere to write one, and the list stays empty.
    const Case cases[] = {
        {"no allocator",
         IAllocator::kIid,
         0x80000072,
         {"Exception during object construction: RuntimeError - GetAllocator error: can't get interface. At "
          "include/oru/rtl/objbase(130) "}},
        {"no tracer", oru::ITracer::kIid, 0x80000072, {}},
    };
    for (const Case& c : cases) {
        // A host for each row, so that refusals and records do not carry over.
        HostServices host;
        // The locator's own code is not what the caller gets: both rows expect 0x80000072 in its
        // place.
        host.locator.Refuse(c.refused, static_cast<oru::ResultCode>(0x8000004Cu));
        try {
            (void)cf::TracerSocks::Create(&host.locator, "P");
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const oru::SystemException& e) {
            EXPECT_EQ(module_test::Std(e.Description()), u"TracerSocks:: Create() failed to create an object")
                << c.name;
            EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), c.code) << c.name;
        }
        EXPECT_EQ(host.tracer.Records(), c.records) << c.name;
        EXPECT_EQ(oru::ModuleObjectCount(), objectsBefore_) << c.name;
    }
    try {
        (void)cf::TracerSocks::Create(nullptr, "P");
        ADD_FAILURE() << "no exception for a null locator";
    } catch (const oru::SystemException& e) {
        // A null locator is told apart by its code, which is not the one for a refused service.
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80000046u);
    }
}

TEST_F(TracerSocksTest, IdentityAndRelease) {
    {
        const oru::objptr_t<cf::TracerSocks> socks = cf::TracerSocks::Create(&host_.locator, "P");
        EXPECT_EQ(host_.tracer.References(), 2) << "object base and inner tracer";
        EXPECT_EQ(host_.allocator.References(), 1);
        EXPECT_EQ(host_.locator.References(), 1);
        void* asTracer = nullptr;
        // A successful query adds a reference. The two Release calls below balance the two
        // queries; without them the counts at the end would not reach zero.
        ASSERT_EQ(socks->QueryInterface(oru::ITracer::kIid, &asTracer), 0);
        EXPECT_EQ(asTracer, static_cast<oru::ITracer*>(socks.get()));
        void* asSelf = nullptr;
        // Interface id 0 asks for the object itself and yields the same address as the tracer
        // interface.
        ASSERT_EQ(socks->QueryInterface(0, &asSelf), 0);
        EXPECT_EQ(asSelf, asTracer);
        static_cast<oru::ITracer*>(asTracer)->Release();
        static_cast<oru::ITracer*>(asSelf)->Release();
        // Starts as a non-null value, so the null check below proves that the failed query cleared
        // it.
        void* other = &other;
        EXPECT_EQ(static_cast<std::uint32_t>(socks->QueryInterface(IServiceLocator::kIid, &other)), 0x80000001u);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(host_.tracer.References(), 0);
    EXPECT_EQ(host_.allocator.References(), 0);
    EXPECT_EQ(host_.locator.References(), 0);
}

} // namespace
