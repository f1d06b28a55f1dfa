// Finding one token in a text in time linear in the text, whatever the text holds (Horspool's rule: the byte under
// the token's last position says how far the token can move on). A text of nothing but the bytes that start
// tokens is searched in a fraction of a byte-by-byte pass.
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
    explicit TokenSearch(std::string_view token) noexcept : token_(token) {
        const std::size_t n = token.size();
        const std::size_t limit = n < 0xFFFF ? n : 0xFFFF;
        shift_.fill(static_cast<std::uint16_t>(limit == 0 ? 1 : limit));
        for (std::size_t i = n > 0xFFFF ? n - 0xFFFF : 0; i + 1 < n; ++i) {
            shift_[static_cast<unsigned char>(token[i])] = static_cast<std::uint16_t>(n - 1 - i);
        }
    }

    // The first occurrence of the token that starts at or behind from, or npos; an empty token is never found.
    std::size_t Find(std::string_view text, std::size_t from) const noexcept {
        const std::size_t n = token_.size();
        if (n == 0 || from > text.size() || text.size() - from < n) return std::string_view::npos;
        if (n == 1) {
            const void* at = std::memchr(text.data() + from, token_[0], text.size() - from);
            return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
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

private:
    std::string_view token_;
    std::array<std::uint16_t, 256> shift_;
};

} // namespace cf::helpers
