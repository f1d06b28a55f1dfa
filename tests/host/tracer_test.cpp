// Tracer: lending, growing and taking back record buffers; refusals; records in order; leak check.
#include <blockpage_host/tracer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace blockpage::host {
namespace {

// Takes records through their whole life: kOpenRecord lends a buffer, kGrowRecord may enlarge it,
// the caller writes into it, and CommitRecord stores the bytes and ends the loan. A commit that is
// refused for its length ends the loan too, so the pointer is of no use afterwards. The fixture
// tests the default Tracer, which gathers the records of all threads and counts requests, bad
// commits and outstanding buffers. The last test makes a Tracer with false, which serves the same
// calls but keeps records for each thread separately.
class TracerTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT works only in functions that return void. Callers write to the
    // result, so they depend on the request being granted.
    char* Open(std::uint32_t size) {
        char* buffer = reinterpret_cast<char*>(1); // ignored on entry
        EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &buffer, size), oru::rc::kOk);
        return buffer;
    }
    // The copy comes first because the buffer goes back to the tracer with the commit. The text
    // must fit the size that was opened or last granted.
    void Commit(char* buffer, std::string_view text) {
        std::memcpy(buffer, text.data(), text.size());
        EXPECT_EQ(tracer->CommitRecord(buffer, static_cast<std::uint32_t>(text.size())), oru::rc::kOk);
    }

    oru::objptr_t<Tracer> tracer = MakeObject<Tracer>();
};

TEST_F(TracerTest, StoresExactlyTheCommittedBytesInOrder) {
    char* first = Open(512);
    char* second = Open(512);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(tracer->OutstandingBuffers(), 2u);
    // Commits in the reverse of the opening order, which shows that records are ordered by commit.
    // The explicit length of 18 keeps the zero byte and the nine characters after it; without it
    // the view would end at the zero.
    Commit(second, std::string_view("B\tsecond\0with zero", 18));
    Commit(first, "A\tfirst");
    EXPECT_EQ(tracer->Records(), (std::vector<std::string>{std::string("B\tsecond\0with zero", 18), "A\tfirst"}));
    EXPECT_EQ(tracer->OutstandingBuffers(), 0u);
    tracer->Clear();
    EXPECT_EQ(tracer->RecordCount(), 0u);
}

TEST_F(TracerTest, GrowthKeepsTheBytesWrittenSoFar) {
    char* buffer = Open(8);
    std::memcpy(buffer, "12345678", 8);
    // The pointer is input and output at once: it names the lent buffer and comes back naming the
    // larger one, so later writes must use the updated value.
    ASSERT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 1 << 16), oru::rc::kOk);
    std::memset(buffer + 8, 'x', (1 << 16) - 8);
    EXPECT_EQ(tracer->CommitRecord(buffer, 1 << 16), oru::rc::kOk);
    const std::string record = tracer->Records().at(0);
    // Eight bytes were written before the growth and the filling starts at index 8, so the ninth
    // character is the first x.
    EXPECT_EQ(record.substr(0, 9), "12345678x");
    EXPECT_EQ(record.size(), std::size_t{1} << 16);
    EXPECT_EQ(tracer->OutstandingBuffers(), 0u);
}

TEST_F(TracerTest, AcceptsOnlyBuffersItLent) {
    char stranger[16] = {};
    char* buffer = stranger;
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 64), oru::rc::kInvalidArgument);
    EXPECT_EQ(buffer, stranger);
    EXPECT_EQ(tracer->CommitRecord(stranger, 4), oru::rc::kInvalidArgument);

    char* lent = Open(4);
    EXPECT_EQ(tracer->CommitRecord(lent, 5), oru::rc::kInvalidArgument); // longer than the buffer
    // Both refused commits count, the one with foreign memory and the one of five bytes from a
    // buffer of four. The refused growth does not.
    EXPECT_EQ(tracer->BadCommits(), 2u);
    EXPECT_EQ(tracer->RecordCount(), 0u);
    EXPECT_EQ(tracer->OutstandingBuffers(), 0u); // the lent buffer was still taken back
}

TEST_F(TracerTest, RefusesBadRequests) {
    char* buffer = nullptr;
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, nullptr, 16), oru::rc::kInvalidArgument);
    // An unknown operation number has its own code, distinct from that for a missing output
    // pointer.
    EXPECT_EQ(tracer->RequestRecordBuffer(301, &buffer, 16), oru::rc::kNotSupported);
    tracer->SetMaxRecordSize(1024);
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &buffer, 1025), oru::rc::kOutOfMemory);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(tracer->OutstandingBuffers(), 0u);
}

TEST_F(TracerTest, ANullBufferCommitsAnEmptyRecord) {
    // A null buffer of length zero needs no earlier request and still adds a record.
    EXPECT_EQ(tracer->CommitRecord(nullptr, 0), oru::rc::kOk);
    EXPECT_EQ(tracer->Records(), std::vector<std::string>{""});
}

TEST_F(TracerTest, RefusesTheNthRecordWithANullBuffer) {
    // The first open passes, the second is refused and the third passes. OpenRequests includes the
    // refused one, so it reads 3 while two records are stored.
    tracer->RecordFault().FailNext(2);
    Commit(Open(16), "one");
    // Starts as non-null so that the check below proves the tracer cleared it.
    char* refused = reinterpret_cast<char*>(1);
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &refused, 16), oru::rc::kOutOfMemory);
    EXPECT_EQ(refused, nullptr);
    Commit(Open(16), "three");
    EXPECT_EQ(tracer->Records(), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(tracer->OpenRequests(), 3u);
}

TEST_F(TracerTest, ARefusedGrowthLeavesTheBufferLentAndUsable) {
    tracer->GrowthFault().SetCode(oru::rc::kAccessDenied);
    // Opening a buffer does not use up this fault, so it strikes the first growth below although
    // it is set before Open.
    tracer->GrowthFault().FailNext();
    char* buffer = Open(4);
    char* const before = buffer;
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 64), oru::rc::kAccessDenied);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(tracer->OutstandingBuffers(), 1u);
    // The next growth is granted; the record then commits normally.
    ASSERT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 64), oru::rc::kOk);
    // The text has 17 bytes and the buffer was opened with 4, so this copy fits only because the
    // second growth was granted.
    Commit(buffer, "after the refusal");
    EXPECT_EQ(tracer->Records(), std::vector<std::string>{"after the refusal"});
    EXPECT_EQ(tracer->GrowRequests(), 2u);
}

TEST_F(TracerTest, EchoesRecordsToStandardErrorOnePerLine) {
    tracer->SetEcho(true);
    ::testing::internal::CaptureStderr();
    // The tracer adds the line break at each commit; the records themselves carry none.
    Commit(Open(32), "CF\tone");
    Commit(Open(32), "two");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CF\tone\ntwo\n");
}

TEST_F(TracerTest, TakesRecordsFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kRecords; ++i) {
                char* buffer = nullptr;
                // A refused open leaves nothing to write to, so the round is skipped; the lost
                // record then shows in the final count, which must be 8 * 300 = 2400.
                if (tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &buffer, 4) != oru::rc::kOk) continue;
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                // Texts run from three characters, as in 0:0, to five, as in 7:299. Only those
                // with a record number of 100 or more outgrow the four bytes opened; the others
                // ask for no more than they have.
                tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer,
                                            static_cast<std::uint32_t>(text.size()));
                std::memcpy(buffer, text.data(), text.size());
                tracer->CommitRecord(buffer, static_cast<std::uint32_t>(text.size()));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Read after the joins, when no thread can still hold a buffer.
    EXPECT_EQ(tracer->RecordCount(), static_cast<std::size_t>(kThreads * kRecords));
    EXPECT_EQ(tracer->OutstandingBuffers(), 0u);
    EXPECT_EQ(tracer->BadCommits(), 0u);
}

TEST(UninstrumentedTracer, LendsGrowsAndKeepsEachThreadsRecords) {
    auto tracer = MakeObject<Tracer>(false);
    tracer->SetEcho(true);
    tracer->SetMaxRecordSize(1024);
    char* buffer = nullptr;
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &buffer, 1025), oru::rc::kOutOfMemory);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &buffer, 4), oru::rc::kOk);
    std::memcpy(buffer, "CF\t1", 4);
    char* const small = buffer;
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 2), oru::rc::kOk);
    EXPECT_EQ(buffer, small); // no smaller than it is
    // 2048 is over the limit of 1024. The refusal must leave the old buffer and its four bytes in
    // place, because the record is continued from them.
    EXPECT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 2048), oru::rc::kOutOfMemory);
    EXPECT_EQ(buffer, small);
    ASSERT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kGrowRecord, &buffer, 1000), oru::rc::kOk);
    // Bytes 0 to 3 came along with the growth, so three more make the seven-byte record committed
    // below.
    std::memcpy(buffer + 4, "234", 3);
    char* other = nullptr;
    ASSERT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &other, 4), oru::rc::kOk);
    EXPECT_EQ(tracer->RequestRecordBuffer(301, &other, 4), oru::rc::kNotSupported);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tracer->CommitRecord(buffer, 7), oru::rc::kOk);
    EXPECT_EQ(tracer->CommitRecord(other, 5), oru::rc::kInvalidArgument); // longer than the buffer, taken back
    EXPECT_EQ(tracer->CommitRecord(nullptr, 0), oru::rc::kOk);
    // The refused commit echoes nothing. The second line break belongs to the empty record.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CF\t1234\n\n");
    EXPECT_EQ(tracer->Records(), (std::vector<std::string>{"CF\t1234", ""}));
    // Three opens were requested, yet this kind of tracer leaves the count at zero.
    EXPECT_EQ(tracer->OpenRequests(), 0u);

    // Another thread sees only its own records, and each thread keeps the latest ones.
    tracer->SetEcho(false);
    std::vector<std::string> seen;
    std::thread([&] {
        for (std::size_t i = 0; i < Tracer::kThreadRecordsKept + 10; ++i) {
            char* record = nullptr;
            ASSERT_EQ(tracer->RequestRecordBuffer(oru::ITracer::kOpenRecord, &record, 8), oru::rc::kOk);
            const std::string text = std::to_string(i);
            std::memcpy(record, text.data(), text.size());
            tracer->CommitRecord(record, static_cast<std::uint32_t>(text.size()));
        }
        // Has to run inside the thread, since Records answers for the calling thread. The join
        // makes the copy readable afterwards.
        seen = tracer->Records();
    }).join();
    ASSERT_FALSE(seen.empty());
    // Ten records more than the bound were committed, so old ones must have been dropped. The
    // number kept may be below the bound, but the newest must be last.
    EXPECT_LE(seen.size(), Tracer::kThreadRecordsKept);
    EXPECT_EQ(seen.back(), std::to_string(Tracer::kThreadRecordsKept + 9));
    // These are the main thread's own two records, untouched by the other thread's many.
    EXPECT_EQ(tracer->RecordCount(), 2u);
    tracer->Clear();
    EXPECT_EQ(tracer->RecordCount(), 0u);
}

} // namespace
} // namespace blockpage::host
