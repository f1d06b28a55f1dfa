/*
 * Lends record buffers to callers and stores the text they commit, echoing it to stderr on
 * request. A buffer is opened, grown if needed, and given back by CommitRecord, which frees it. An
 * uninstrumented tracer keeps the size in a header before the buffer and stores records by thread.
 * An instrumented one tracks each loan in lent_, counts requests and bad commits, can inject
 * faults, and keeps one common list of records. The maps, lists and counters are guarded by
 * mutex_, while the echo switch and the size limit are atomics.
 */
#include <blockpage_host/tracer.h>

#include "boundary_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace blockpage::host {

namespace {

// In front of every buffer an uninstrumented tracer lends: the buffer's size, padded so that the buffer keeps
// malloc's alignment.
struct alignas(std::max_align_t) PlainHeader {
    std::uint32_t size;
};

// Valid only for buffers from RequestPlain, which puts the header directly in front. A pointer
// from elsewhere would lead to foreign memory.
PlainHeader* HeaderOf(char* buffer) noexcept {
    return reinterpret_cast<PlainHeader*>(buffer) - 1;
}

} // namespace

Tracer::Tracer(bool instrumented) noexcept : instrumented_(instrumented) {}

Tracer::~Tracer() {
    // Frees loans that were not committed; lent_ gets entries only from an instrumented tracer.
    for (const auto& [buffer, size] : lent_)
        std::free(const_cast<char*>(buffer));
}

// Opens or grows a buffer without taking the lock, since the size travels with the buffer. A
// failed growth leaves the caller's buffer valid and at its old size.
oru::ResultCode Tracer::RequestPlain(std::int32_t code, char** buffer, std::uint32_t size) noexcept {
    if (code != oru::ITracer::kOpenRecord && code != oru::ITracer::kGrowRecord) return oru::rc::kNotSupported;
    const bool open = code == oru::ITracer::kOpenRecord;
    if (open) *buffer = nullptr;
    if (!open && !*buffer) return oru::rc::kInvalidArgument;
    // The buffer is already large enough; it is neither moved nor shrunk.
    if (!open && size <= HeaderOf(*buffer)->size) return oru::rc::kOk;
    if (size > maxRecordSize_.load(std::memory_order_relaxed)) return oru::rc::kOutOfMemory;
    // An empty request still gets one byte behind the header, so the returned pointer refers to
    // real storage.
    const std::size_t bytes = sizeof(PlainHeader) + std::size_t{size ? size : 1u};
    if (bytes < sizeof(PlainHeader)) return oru::rc::kOutOfMemory; // beyond a 32-bit address space
    // With a null pointer realloc acts as malloc, so opening and growing share one path. The
    // header moves along with the text.
    void* old = open ? nullptr : HeaderOf(*buffer);
    auto* header = static_cast<PlainHeader*>(std::realloc(old, bytes));
    if (!header) return oru::rc::kOutOfMemory;
    header->size = size;
    *buffer = reinterpret_cast<char*>(header + 1);
    return oru::rc::kOk;
}

// Takes the buffer over on each path, including a refused length, so the caller must not use it
// afterwards. A null buffer commits an empty record.
oru::ResultCode Tracer::CommitPlain(char* buffer, std::uint32_t length) noexcept {
    PlainHeader* header = buffer ? HeaderOf(buffer) : nullptr;
    if (header && length > header->size) {
        std::free(header);
        return oru::rc::kInvalidArgument;
    }
    const oru::ResultCode result = Guard(OutOfMemory{}, [&] {
        const std::lock_guard lock(mutex_);
        std::vector<std::string>& records = threadRecords_[std::this_thread::get_id()];
        // A full list loses its older half at once, so the cost of moving the rest is spread over
        // many commits.
        if (records.size() >= kThreadRecordsKept) {
            records.erase(records.begin(), records.begin() + kThreadRecordsKept / 2);
        }
        // The length is given explicitly, so a record may contain null characters and needs no
        // terminator.
        records.emplace_back(buffer ? buffer : "", buffer ? length : 0);
        Echo(records.back().data(), records.back().size());
        return oru::rc::kOk;
    });
    // Placed after the guarded step so that the buffer is freed when storing fails as well.
    std::free(header);
    return result;
}

void Tracer::Echo(const char* text, std::size_t length) const noexcept {
    if (!echo_.load(std::memory_order_relaxed)) return;
    // One write for a record and its line end where it fits, so that records of threads never mix.
    char line[1024];
    // Strictly less, to leave room for the line end: 1023 characters and the newline fill the 1024
    // bytes exactly.
    if (length < sizeof line) {
        std::memcpy(line, text, length);
        line[length] = '\n';
        std::fwrite(line, 1, length + 1, stderr);
        return;
    }
    std::fwrite(text, 1, length, stderr);
    std::fputc('\n', stderr);
}

oru::ResultCode ORU_CALL Tracer::RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) {
    if (!buffer) return oru::rc::kInvalidArgument;
    if (!instrumented_) return RequestPlain(code, buffer, size);
    return Guard(OutOfMemory{}, [&] {
        if (code == oru::ITracer::kOpenRecord) {
            *buffer = nullptr;
            std::uint32_t limit = 0;
            {
                std::lock_guard lock(mutex_);
                ++openRequests_;
                // The limit is copied under the lock, which is then released so that the
                // allocation does not hold up other threads.
                limit = maxRecordSize_.load(std::memory_order_relaxed);
            }
            // Follows the counting, so requests that fail by injection are counted too.
            if (recordFault_.Pass()) return recordFault_.Code();
            if (size > limit) return oru::rc::kOutOfMemory;
            char* fresh = static_cast<char*>(std::malloc(size ? size : 1));
            if (!fresh) return oru::rc::kOutOfMemory;
            std::lock_guard lock(mutex_);
            try {
                lent_.emplace(fresh, size);
            } catch (...) {
                // Without an entry in lent_ nobody would own the buffer, so it is freed before the
                // exception goes on.
                std::free(fresh);
                throw;
            }
            *buffer = fresh;
            return oru::rc::kOk;
        }
        if (code == oru::ITracer::kGrowRecord) {
            // Held across the realloc, so no other thread can see an entry whose key has already
            // been freed.
            std::unique_lock lock(mutex_);
            ++growRequests_;
            // Only buffers on loan are accepted, so an unknown or already committed pointer never
            // reaches realloc.
            const auto it = lent_.find(*buffer);
            if (it == lent_.end()) return oru::rc::kInvalidArgument;
            if (growthFault_.Pass()) return growthFault_.Code();
            if (size <= it->second) return oru::rc::kOk;
            if (size > maxRecordSize_.load(std::memory_order_relaxed)) return oru::rc::kOutOfMemory;
            char* moved = static_cast<char*>(std::realloc(*buffer, size));
            // A failed realloc leaves the old block intact, and its entry in lent_ is still
            // correct.
            if (!moved) return oru::rc::kOutOfMemory;
            // Re-key the entry in place: reusing its node means nothing here can fail after the realloc.
            auto node = lent_.extract(it);
            node.key() = moved;
            node.mapped() = size;
            lent_.insert(std::move(node));
            *buffer = moved;
            return oru::rc::kOk;
        }
        return oru::rc::kNotSupported;
    });
}

// Ends a loan. An instrumented tracer refuses a pointer it did not lend and leaves that memory
// alone, but frees a lent buffer even when the length is too large. Both cases count as bad
// commits.
oru::ResultCode ORU_CALL Tracer::CommitRecord(char* buffer, std::uint32_t length) {
    if (!instrumented_) return CommitPlain(buffer, length);
    return Guard(OutOfMemory{}, [&] {
        std::lock_guard lock(mutex_);
        std::string record;
        if (buffer) {
            const auto it = lent_.find(buffer);
            if (it == lent_.end()) {
                ++badCommits_;
                return oru::rc::kInvalidArgument;
            }
            const std::uint32_t size = it->second;
            // Removed before the buffer is freed, since malloc may give the same address to the
            // next loan.
            lent_.erase(it);
            if (length > size) {
                std::free(buffer);
                ++badCommits_;
                return oru::rc::kInvalidArgument;
            }
            try {
                record.assign(buffer, length);
            } catch (...) {
                std::free(buffer);
                throw;
            }
            std::free(buffer);
        }
        Echo(record.data(), record.size());
        records_.push_back(std::move(record));
        return oru::rc::kOk;
    });
}

void Tracer::SetEcho(bool echo) {
    echo_.store(echo, std::memory_order_relaxed);
}

// Applies to later openings and growths; buffers already lent keep their size.
void Tracer::SetMaxRecordSize(std::uint32_t bytes) {
    maxRecordSize_.store(bytes, std::memory_order_relaxed);
}

// An uninstrumented tracer returns only the calling thread's records, an instrumented one those of
// all threads. The result is a copy, so it stays unchanged by later commits.
std::vector<std::string> Tracer::Records() const {
    std::lock_guard lock(mutex_);
    if (!instrumented_) {
        const auto found = threadRecords_.find(std::this_thread::get_id());
        return found == threadRecords_.end() ? std::vector<std::string>() : found->second;
    }
    return records_;
}

std::size_t Tracer::RecordCount() const {
    std::lock_guard lock(mutex_);
    if (!instrumented_) {
        const auto found = threadRecords_.find(std::this_thread::get_id());
        return found == threadRecords_.end() ? 0 : found->second.size();
    }
    return records_.size();
}

// Uninstrumented, it drops only the calling thread's records. Loans and counters stay as they are
// in both modes.
void Tracer::Clear() {
    std::lock_guard lock(mutex_);
    if (!instrumented_) {
        threadRecords_.erase(std::this_thread::get_id());
        return;
    }
    records_.clear();
}

// Buffers of an uninstrumented tracer are not tracked and do not show up here.
std::size_t Tracer::OutstandingBuffers() const {
    std::lock_guard lock(mutex_);
    return lent_.size();
}

std::uint64_t Tracer::BadCommits() const {
    std::lock_guard lock(mutex_);
    return badCommits_;
}

std::uint64_t Tracer::OpenRequests() const {
    std::lock_guard lock(mutex_);
    return openRequests_;
}

std::uint64_t Tracer::GrowRequests() const {
    std::lock_guard lock(mutex_);
    return growRequests_;
}

} // namespace blockpage::host
