#include "server/ops/proxy_user.h"

#include <cstdint>

namespace blockpage::server {

namespace {

// The value of a base64 digit (RFC 4648's alphabet), or -1.
int Base64Digit(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// RFC 4648 base64 with its padding (a length that is a multiple of 4, '=' only at the end); nullopt otherwise.
std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int digit = Base64Digit(text[i]);
        if (digit < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        if (i % 4 == 3) {
            out.push_back(static_cast<char>(bits >> 16 & 0xFF));
            out.push_back(static_cast<char>(bits >> 8 & 0xFF));
            out.push_back(static_cast<char>(bits & 0xFF));
            bits = 0;
        }
    }
    // The last group: 3 digits give 2 bytes, 2 digits 1; the bits past them must be 0 (one text per name).
    if (padding == 1) {
        if ((bits & 0x3) != 0) return std::nullopt;
        out.push_back(static_cast<char>(bits >> 10 & 0xFF));
        out.push_back(static_cast<char>(bits >> 2 & 0xFF));
    } else if (padding == 2) {
        if ((bits & 0xF) != 0) return std::nullopt;
        out.push_back(static_cast<char>(bits >> 4 & 0xFF));
    }
    return out;
}

} // namespace

std::optional<UserEncoding> ParseUserEncoding(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kUserEncodingNames.size(); ++i) {
        if (kUserEncodingNames[i] == name) return static_cast<UserEncoding>(i);
    }
    return std::nullopt;
}

std::optional<std::string> DecodeProxyUser(std::string_view value, UserEncoding encoding) {
    std::optional<std::string> user;
    if (encoding == UserEncoding::kBase64) {
        if (value.size() > (kProxyUserLimit + 2) / 3 * 4) return std::nullopt;
        user = DecodeBase64(value);
    } else {
        user.emplace(value);
    }
    if (!user || user->empty() || user->size() > kProxyUserLimit) return std::nullopt;
    for (const char c : *user) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
    }
    return user;
}

} // namespace blockpage::server
