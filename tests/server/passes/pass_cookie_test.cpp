// The pass in an address's query, and the cookie the continue answer sets.
#include <server/passes/pass_cookie.h>

#include <gtest/gtest.h>

namespace blockpage::server::passes {
namespace {

TEST(PassCookie, FoundInTheAddress) {
    // The name counts only in the query and only as a whole: right after '?' or '&', and not in
    // the path or the fragment. The value ends at the next '&' or at '#'.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"http://a.test/?blockpage_pass=abc", "abc"},
        {"http://a.test/p?x=1&blockpage_pass=abc&y=2", "abc"},
        {"http://a.test/p?x=1#blockpage_pass=abc", std::nullopt},
        {"http://a.test/blockpage_pass=abc", std::nullopt},
        {"http://a.test/p?xblockpage_pass=abc", std::nullopt},
        {"http://a.test/p?blockpage_pass=abc#frag", "abc"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(FindPassParameter(url), expected) << url;
}

TEST(PassCookie, SetForTheHostAloneHttpOnlyLaxAndSecureOverHttps) {
    // The second argument is the lifetime in seconds and comes back as Max-Age. The third adds
    // Secure, which would keep a browser from sending the cookie to a plain HTTP site. No Domain
    // is written, so the cookie stays with the host that set it.
    EXPECT_EQ(PassSetCookie("P", 900, false), "blockpage_pass=P; Path=/; Max-Age=900; HttpOnly; SameSite=Lax");
    EXPECT_EQ(PassSetCookie("P", 60, true), "blockpage_pass=P; Path=/; Max-Age=60; HttpOnly; SameSite=Lax; Secure");
}

} // namespace
} // namespace blockpage::server::passes
