// A host allocator for tests: counts live blocks and calls, and fails on demand.
#pragma once

#include "counted.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace module_test {

class FakeAllocator final : public Counted<IAllocator> {
public:
    ~FakeAllocator() override {
        EXPECT_TRUE(live_.empty()) << live_.size() << " block(s) never freed";
        EXPECT_EQ(References(), 0) << "references left on the allocator";
        for (const auto& [block, size] : live_)
            std::free(block);
    }

    void* ORU_CALL Alloc(std::uint32_t size) override {
        const std::lock_guard lock(mutex_);
        ++calls_;
        if (failAll_ || size > largest_) return nullptr;
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block) live_[block] = size;
        return block;
    }
    void* ORU_CALL Realloc(void*, std::uint32_t) override {
        ADD_FAILURE() << "the module never reallocates";
        return nullptr;
    }
    void ORU_CALL Free(void* block) override {
        if (!block) return;
        const std::lock_guard lock(mutex_);
        if (live_.erase(block) == 0) {
            ADD_FAILURE() << "freed a block this allocator did not hand out";
            return;
        }
        std::free(block);
    }

    // Every allocation fails from now on, or only those above `largest` bytes.
    void FailAll(bool fail = true) { failAll_ = fail; }
    void FailAbove(std::uint32_t largest) { largest_ = largest; }

    std::size_t LiveBlocks() const {
        const std::lock_guard lock(mutex_);
        return live_.size();
    }
    std::size_t Calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Size of a live block of this allocator, 0 if the block is not one.
    std::uint32_t BlockSize(const void* block) const {
        const std::lock_guard lock(mutex_);
        const auto found = live_.find(const_cast<void*>(block));
        return found == live_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<void*, std::uint32_t> live_;
    std::size_t calls_ = 0;
    bool failAll_ = false;
    std::uint32_t largest_ = 0xFFFFFFFFu;
};

} // namespace module_test
