// A set of byte values, for quick tests of whether a byte can belong to a token.
#pragma once

#include <cstdint>
#include <string_view>

namespace cf::helpers {

class ByteSet {
public:
    constexpr ByteSet() noexcept = default;
    constexpr explicit ByteSet(std::string_view bytes) noexcept {
        // Built in locals so that the words stay in registers.
        std::uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
        for (const char c : bytes) {
            const unsigned b = static_cast<unsigned char>(c);
            const std::uint64_t bit = std::uint64_t{1} << (b % 64);
            w0 |= b < 64 ? bit : 0;
            w1 |= b >= 64 && b < 128 ? bit : 0;
            w2 |= b >= 128 && b < 192 ? bit : 0;
            w3 |= b >= 192 ? bit : 0;
        }
        words_[0] = w0;
        words_[1] = w1;
        words_[2] = w2;
        words_[3] = w3;
    }
    constexpr bool Has(char c) const noexcept {
        const unsigned b = static_cast<unsigned char>(c);
        return (words_[b / 64] >> (b % 64)) & 1;
    }

private:
    std::uint64_t words_[4] = {};
};

} // namespace cf::helpers
