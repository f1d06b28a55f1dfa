// A host tracer for tests: lends buffers, keeps every request and every committed record, and refuses records or
// growths on demand.
#pragma once

#include "counted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace module_test {

// A record is open from its first RequestRecordBuffer until CommitRecord. In between the block
// sits in lent_ and can grow; the commit copies its text to records_ and frees it.
class FakeTracer final : public Counted<oru::ITracer> {
public:
    static constexpr oru::ResultCode kRefused = static_cast<oru::ResultCode>(0x80000045u);

    struct Request {
        std::int32_t code;
        std::uint32_t size;
        bool growth; // the caller passed a buffer it already held
        bool operator==(const Request&) const = default;
    };

    ~FakeTracer() override { EXPECT_EQ(References(), 0) << "references left on the tracer"; }

    // The value in *buffer selects the work: null asks for a new record, anything else for growth
    // of that block. A refusal leaves *buffer as it was.
    oru::ResultCode ORU_CALL RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) override {
        const std::lock_guard lock(mutex_);
        if (!buffer) return oru::rc::kInvalidArgument;
        // Noted before any refusal, so Requests() lists the refused requests too.
        requests_.push_back({code, size, *buffer != nullptr});
        if (!*buffer) {
            if (refuseRecords_) return kRefused;
            lent_.push_back(std::make_unique<std::vector<char>>(size));
            *buffer = lent_.back()->data();
            return oru::rc::kOk;
        }
        // A refused growth keeps the old block lent, so the caller can still commit what fits.
        // After RefuseGrowths(2) the next two growths fail and the third can succeed.
        if (refuseGrowths_ > 0) {
            --refuseGrowths_;
            return kRefused;
        }
        auto* block = Find(*buffer);
        if (!block) {
            ADD_FAILURE() << "growth of a buffer this tracer did not lend";
            return kRefused;
        }
        if ((*block)->size() < size) {
            // A new block that keeps the bytes already written, as a real tracer's growth does.
            auto grown = std::make_unique<std::vector<char>>(size);
            // The copy must precede the replacement, which frees the old block. From then on the
            // caller's old pointer is dangling and only the new *buffer is valid.
            std::memcpy(grown->data(), (*block)->data(), (*block)->size());
            *block = std::move(grown);
        }
        *buffer = (*block)->data();
        return oru::rc::kOk;
    }

    oru::ResultCode ORU_CALL CommitRecord(char* buffer, std::uint32_t length) override {
        const std::lock_guard lock(mutex_);
        // A null commit succeeds and is only counted; it adds no record.
        if (!buffer) {
            ++nullCommits_;
            return oru::rc::kOk;
        }
        auto* block = Find(buffer);
        if (!block) {
            ADD_FAILURE() << "commit of a buffer this tracer did not lend";
            return kRefused;
        }
        EXPECT_LE(length, (*block)->size()) << "record longer than its buffer";
        // The check above reports an excessive length but does not stop, so the length is cut to
        // the block: 100 on a block of 64 stores 64 bytes. The copy has to come before the erase,
        // which frees the buffer.
        records_.emplace_back(buffer, std::min<std::size_t>(length, (*block)->size()));
        // Subtracting the start of the vector turns the pointer from Find into an index. Once
        // erased, the buffer counts as unknown, so a second commit fails the test.
        lent_.erase(lent_.begin() + (block - lent_.data()));
        return oru::rc::kOk;
    }

    void RefuseRecords(bool refuse = true) { refuseRecords_ = refuse; }
    void RefuseGrowths(int count) { refuseGrowths_ = count; }

    std::vector<std::string> Records() const {
        const std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<Request> Requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // Buffers requested but not yet committed; 0 means that each lent one came back.
    std::size_t OpenBuffers() const {
        const std::lock_guard lock(mutex_);
        return lent_.size();
    }
    int NullCommits() const { return nullCommits_; }

private:
    // The lent block that starts at buffer, or null.
    std::unique_ptr<std::vector<char>>* Find(const char* buffer) {
        for (auto& block : lent_) {
            if (block->data() == buffer) return &block;
        }
        return nullptr;
    }

    mutable std::mutex mutex_;
    // The vectors are held by pointer, so their addresses and data stay put while lent_ grows.
    std::vector<std::unique_ptr<std::vector<char>>> lent_;
    std::vector<Request> requests_;
    std::vector<std::string> records_;
    bool refuseRecords_ = false;
    int refuseGrowths_ = 0;
    int nullCommits_ = 0;
};

} // namespace module_test
