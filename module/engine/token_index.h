// Where each token of the compose stage occurs in a provider's stored template: its memory is in proportion to
// the occurrences, whatever else the template holds. Built once, when the stored template is final, and read-only
// afterwards, so compositions on any number of threads share it.
#pragma once

#include "engine/byte_set.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cf::helpers {

class TokenIndex {
public:
    struct Places {
        std::span<const std::uint32_t> occurrences; // every occurrence, overlapping ones included
        ByteSet head;                               // the bytes of the token but its last
        ByteSet tail;                               // the bytes of the token but its first
        std::uint8_t starter;                       // the bit of its first byte in Starters, or 0
    };

    TokenIndex() = default;
    // Entries point into the index's own storage.
    TokenIndex(const TokenIndex&) = delete;
    TokenIndex& operator=(const TokenIndex&) = delete;

    // Records the places of each token in text, as ascending offsets. When memory runs out the index stays
    // empty: compositions then search the template themselves, with the same results.
    void Build(std::string_view text, std::span<const std::string_view> tokens) noexcept;
    void Build(std::string_view text, std::initializer_list<std::string_view> tokens) noexcept {
        Build(text, std::span<const std::string_view>(tokens.begin(), tokens.size()));
    }
    void Clear() noexcept;

    // The places of token in the indexed text, or null when the token is not indexed.
    const Places* Find(std::string_view token) const noexcept;

    std::size_t Tokens() const noexcept { return entries_.size(); }

    // One bit for each of the first bytes of the tokens (the first eight distinct ones) that text holds.
    std::uint8_t Starters(std::string_view text) const noexcept;

private:
    struct Entry {
        std::string_view token; // into tokens_
        Places places;
    };

    std::string tokens_;
    std::vector<std::uint32_t> positions_;
    std::vector<Entry> entries_;
    char starters_[8] = {};
    std::uint8_t starterCount_ = 0;
};

} // namespace cf::helpers
