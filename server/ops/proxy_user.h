// The user a trusted proxy names for a request: ICAP's X-Client-Username, as Squid sends it (adaptation_send_username
// on): the name as it is, or base64-encoded when icap_client_username_encode is on.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

enum class UserEncoding { kPlain, kBase64 };
// The encodings' names, in the enumeration's order.
inline constexpr std::array<std::string_view, 2> kUserEncodingNames{"plain", "base64"};
std::optional<UserEncoding> ParseUserEncoding(std::string_view name) noexcept;

// The longest user name taken (Squid's own limit is 128 bytes).
inline constexpr std::size_t kProxyUserLimit = 256;

// The user named by value in encoding; nullopt when it names none that can be used: empty, not base64 (for
// kBase64), longer than kProxyUserLimit once decoded, or holding a control byte (a NUL, CR, LF, DEL ...).
std::optional<std::string> DecodeProxyUser(std::string_view value, UserEncoding encoding);

} // namespace blockpage::server
