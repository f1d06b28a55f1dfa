// The host tracer: lends record buffers, keeps committed records in order, can refuse on demand. Built without
// instrumentation it counts nothing and takes no lock to lend a buffer: each buffer carries its own size in front
// of it. Records are kept per committing thread (the latest kThreadRecordsKept), so that a caller reads what its
// call wrote and a long-running server does not pile up records; a commit, which only a failure makes, takes the
// lock.
#pragma once

#include <blockpage_host/fault_point.h>
#include <blockpage_host/object.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace blockpage::host {

class Tracer final : public Object<oru::ITracer> {
public:
    // Largest buffer the tracer lends; bigger requests are refused with 0x80000041.
    static constexpr std::uint32_t kDefaultMaxRecordSize = 16u << 20;

    // Records each thread keeps without instrumentation; past that the older half goes.
    static constexpr std::size_t kThreadRecordsKept = 256;

    explicit Tracer(bool instrumented = true) noexcept;

    // Code 300 opens a record: *buffer (ignored on entry) receives a new buffer of size bytes, or null
    // when refused. Code 1000 grows the buffer *buffer, which must be one this tracer lent and has not
    // taken back, to size bytes keeping its content; the buffer may move. A refused growth leaves
    // *buffer as it was and still lent. Other codes give 0x80000042.
    oru::ResultCode ORU_CALL RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) override;
    // Stores the first length bytes of a lent buffer as one record and takes the buffer back. A null
    // buffer stores an empty record. A buffer this tracer did not lend, or a length beyond the buffer,
    // is counted as a bad commit and gives 0x80000046 (a lent buffer is still taken back).
    oru::ResultCode ORU_CALL CommitRecord(char* buffer, std::uint32_t length) override;

    FaultPoint& RecordFault() noexcept { return recordFault_; }
    FaultPoint& GrowthFault() noexcept { return growthFault_; }

    // Writes each committed record to standard error as well, one per line.
    void SetEcho(bool echo);
    void SetMaxRecordSize(std::uint32_t bytes);

    bool Instrumented() const noexcept { return instrumented_; }

    // Without instrumentation: those of the calling thread.
    std::vector<std::string> Records() const;
    std::size_t RecordCount() const;
    void Clear();
    // Buffers lent and not committed yet; 0 once every record is finished.
    std::size_t OutstandingBuffers() const;
    std::uint64_t BadCommits() const;
    // Requests by code, granted or not.
    std::uint64_t OpenRequests() const;
    std::uint64_t GrowRequests() const;

private:
    ~Tracer() override;

    // The uninstrumented forms: buffers with their size in a header, nothing shared.
    oru::ResultCode RequestPlain(std::int32_t code, char** buffer, std::uint32_t size) noexcept;
    oru::ResultCode CommitPlain(char* buffer, std::uint32_t length) noexcept;
    void Echo(const char* text, std::size_t length) const noexcept;

    const bool instrumented_;
    mutable std::mutex mutex_;
    // Without instrumentation: the records each thread committed.
    std::unordered_map<std::thread::id, std::vector<std::string>> threadRecords_;
    std::unordered_map<const char*, std::uint32_t> lent_; // buffer -> size
    std::vector<std::string> records_;
    std::uint64_t badCommits_ = 0;
    std::uint64_t openRequests_ = 0;
    std::uint64_t growRequests_ = 0;
    std::atomic<std::uint32_t> maxRecordSize_{kDefaultMaxRecordSize};
    std::atomic<bool> echo_{false};
    FaultPoint recordFault_{oru::rc::kOutOfMemory};
    FaultPoint growthFault_{oru::rc::kOutOfMemory};
};

} // namespace blockpage::host
