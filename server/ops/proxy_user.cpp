/*
 * Turns the user name a proxy sends into one fit for use, or nullopt: the value is decoded if need
 * be, then one set of checks covers both encodings.
 */
#include "server/ops/proxy_user.h"

#include "server/ops/base64.h"

namespace blockpage::server {

std::optional<UserEncoding> ParseUserEncoding(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kUserEncodingNames.size(); ++i) {
        // The index becomes the enumerator, so names and enumerators must keep the same order.
        if (kUserEncodingNames[i] == name) return static_cast<UserEncoding>(i);
    }
    return std::nullopt;
}

std::optional<std::string> DecodeProxyUser(std::string_view value, UserEncoding encoding) {
    std::optional<std::string> user;
    if (encoding == UserEncoding::kBase64) {
        // 256 bytes take 344 base64 characters, so longer input is refused before any decoding.
        if (value.size() > (kProxyUserLimit + 2) / 3 * 4) return std::nullopt;
        user = Base64Decode(value, Base64Alphabet::kStandard);
    } else {
        user.emplace(value);
    }
    if (!user || user->empty() || user->size() > kProxyUserLimit) return std::nullopt;
    for (const char c : *user) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // names would be refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
    }
    return user;
}

} // namespace blockpage::server
