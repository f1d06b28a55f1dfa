// The cookie that carries a pass in place (blockpage_pass; a request's cookies are RequestView's), set by the
// continue answer for the whole blocked host alone (no Domain), HttpOnly, SameSite=Lax, Secure over HTTPS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server::passes {

inline constexpr std::string_view kPassCookieName = "blockpage_pass";

// The Set-Cookie value that gives pass for lifetime seconds.
std::string PassSetCookie(std::string_view pass, std::int64_t lifetime, bool secure);

// The value of the first blockpage_pass parameter of an address's query (redirect set-ups: the pass in the address
// back to the site), or none.
std::optional<std::string_view> FindPassParameter(std::string_view url) noexcept;

} // namespace blockpage::server::passes
