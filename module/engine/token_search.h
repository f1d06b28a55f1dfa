// Finding one token in a text in time linear in the text, whatever the text holds (Horspool's rule: the byte under
// the token's last position says how far the token can move on), so that a text of nothing but the bytes that
// start tokens is searched in a fraction of a byte-by-byte pass. One search is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cf::helpers {

class TokenSearch {
public:
    // token must outlive the search.
    explicit TokenSearch(std::string_view token) noexcept : token_(token) {}

    // The first occurrence of the token that starts at or behind from, or npos; an empty token is never found.
    // The token's first byte is looked for with memchr, which is fastest on ordinary text; once that has found
    // more than a few places where the token does not start, the rest is searched by Horspool's rule.
    std::size_t Find(std::string_view text, std::size_t from) const noexcept {
        const std::size_t n = token_.size();
        if (n == 0 || from > text.size() || text.size() - from < n) return std::string_view::npos;
        const char* const data = text.data();
        const std::size_t lastStart = text.size() - n;
        for (int misses = 0; misses < kMisses; ++misses) {
            const void* found = std::memchr(data + from, token_[0], lastStart - from + 1);
            if (!found) return std::string_view::npos;
            from = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            if (std::memcmp(data + from + 1, token_.data() + 1, n - 1) == 0) return from;
            if (++from > lastStart) return std::string_view::npos;
        }
        return FindByShifts(text, from);
    }

private:
    static constexpr int kMisses = 16;

    std::size_t FindByShifts(std::string_view text, std::size_t from) const noexcept {
        const std::size_t n = token_.size();
        if (!shifts_) {
            const std::size_t limit = n < 0xFFFF ? n : 0xFFFF;
            shift_.fill(static_cast<std::uint16_t>(limit));
            for (std::size_t i = n > 0xFFFF ? n - 0xFFFF : 0; i + 1 < n; ++i) {
                shift_[static_cast<unsigned char>(token_[i])] = static_cast<std::uint16_t>(n - 1 - i);
            }
            shifts_ = true;
        }
        const char last = token_[n - 1];
        const char* const data = text.data();
        for (std::size_t at = from; at <= text.size() - n;) {
            const char c = data[at + n - 1];
            if (c == last && std::memcmp(data + at, token_.data(), n - 1) == 0) return at;
            at += shift_[static_cast<unsigned char>(c)];
        }
        return std::string_view::npos;
    }

    std::string_view token_;
    // How far the token moves on for the byte under its last position; made when first needed.
    mutable bool shifts_ = false;
    mutable std::array<std::uint16_t, 256> shift_;
};

} // namespace cf::helpers
