/*
 * Records where each token occurs in a text and answers lookups from that record. Build first
 * gathers names and offsets in local containers, then moves them into the members and makes
 * entries that view them. Find and Starters read those members without changing them, so Build
 * must be finished before they are used. If Build gives up, the index is empty and Find returns
 * null.
 */
#include "engine/token_index.h"

#include "engine/token_search.h"

#include <cstring>
#include <new>

namespace cf::helpers {

void TokenIndex::Build(std::string_view text, std::span<const std::string_view> tokens) noexcept {
    Clear();
    // Offsets are stored in 32 bits, so a longer text is left unindexed.
    if (text.size() > UINT32_MAX) return;
    try {
        // positions holds the occurrences of each token in turn, so its size is the number of occurrences
        // whatever else the text holds; the spans are made once the vector no longer moves.
        std::string names;
        std::vector<std::uint32_t> positions;
        std::vector<std::size_t> counts(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const std::string_view token = tokens[i];
            names.append(token);
            if (token.empty()) continue;
            const TokenSearch search(token);
            // Moving on by one byte keeps overlapping hits: "aa" in "aaa" is recorded at 0 and 1.
            for (std::size_t at = search.Find(text, 0); at != std::string_view::npos; at = search.Find(text, at + 1)) {
                positions.push_back(static_cast<std::uint32_t>(at));
                ++counts[i];
            }
        }
        std::vector<Entry> entries;
        entries.reserve(tokens.size());
        const auto starterOf = [this](std::string_view token) -> std::uint8_t {
            if (token.empty()) return 0;
            for (std::uint8_t i = 0; i < starterCount_; ++i) {
                if (starters_[i] == token[0]) return static_cast<std::uint8_t>(1u << i);
            }
            // Eight bits are all there are; a token with a ninth distinct first byte gets 0, which
            // means that Starters can tell nothing about it. Tokens "{a", "{b" and "[c" get 1, 1
            // and 2.
            if (starterCount_ == sizeof starters_) return 0;
            starters_[starterCount_] = token[0];
            return static_cast<std::uint8_t>(1u << starterCount_++);
        };
        // These moves must come before the entries are made: the views would otherwise point into
        // the local containers.
        tokens_ = std::move(names);
        positions_ = std::move(positions);
        std::size_t name = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // Offsets lie token after token, so counts of 2, 0 and 3 give spans that start at 0, 2
            // and 2.
            const std::uint32_t* at = positions_.data() + first;
            const std::string_view token = tokens[i];
            entries.push_back({std::string_view(tokens_).substr(name, token.size()),
                               {std::span<const std::uint32_t>(at, counts[i]),
                                ByteSet(token.substr(0, token.empty() ? 0 : token.size() - 1)),
                                ByteSet(token.substr(token.empty() ? 0 : 1)), starterOf(token)}});
            name += tokens[i].size();
            first += counts[i];
        }
        entries_ = std::move(entries);
    } catch (const std::bad_alloc&) {
        Clear();
    }
}

void TokenIndex::Clear() noexcept {
    // Entries view the other two containers and must not outlive their content.
    entries_.clear();
    positions_.clear();
    tokens_.clear();
    starterCount_ = 0;
}

std::uint8_t TokenIndex::Starters(std::string_view text) const noexcept {
    std::uint8_t bits = 0;
    for (std::uint8_t i = 0; i < starterCount_; ++i) {
        if (!text.empty() && std::memchr(text.data(), starters_[i], text.size())) bits |= 1u << i;
    }
    return bits;
}

const TokenIndex::Places* TokenIndex::Find(std::string_view token) const noexcept {
    for (const Entry& entry : entries_) {
        // Equal sizes are checked first, which makes it valid to read the first and last bytes of
        // token. Of duplicate tokens, the first entry is found.
        if (entry.token.size() == token.size() &&
            (entry.token.empty() || (entry.token[0] == token[0] && entry.token.back() == token.back())) &&
            std::memcmp(entry.token.data(), token.data(), token.size()) == 0) {
            return &entry.places;
        }
    }
    return nullptr;
}

} // namespace cf::helpers
