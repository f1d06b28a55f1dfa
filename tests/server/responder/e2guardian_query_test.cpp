// e2guardian's redirect query, in both delimiter forms, as e2guardian 5.3 writes it: every byte of its values but
// letters and digits as %xx (lower-case hex).
#include "server/responder/e2guardian_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::server {
namespace {

// The address of the cases below, as the browser sent it: markup, quotes, an escape of its own, non-ASCII.
constexpr std::string_view kAddress = "http://gambling.test/a%41b/<x>\"q'?u=1&v=%25&w=+\xc3\xa9";
constexpr std::string_view kEncoded =
    "http%3a%2f%2fgambling%2etest%2fa%2541b%2f%3cx%3e%22q%27%3fu%3d1%26v%3d%2525%26w%3d%2b%c3%a9";

struct Case {
    const char* name;
    std::string query;
    bool found;
    std::string deniedUrl{};
    std::vector<std::string> categories{};
    std::string reason{};
    std::string ip{};
    std::string user{};
    std::string ownQuery{};
    std::string group{};
};

class E2guardianQueryTest : public testing::TestWithParam<Case> {};

TEST_P(E2guardianQueryTest, Reads) {
    const Case& c = GetParam();
    const auto parsed = ParseE2guardianQuery(c.query);
    ASSERT_EQ(parsed.has_value(), c.found);
    if (!parsed) return;
    EXPECT_EQ(parsed->deniedUrl, c.deniedUrl);
    EXPECT_EQ(parsed->categories, c.categories);
    EXPECT_EQ(parsed->reason, c.reason);
    EXPECT_EQ(parsed->ip, c.ip);
    EXPECT_EQ(parsed->user, c.user);
    EXPECT_EQ(parsed->ownQuery, c.ownQuery);
    EXPECT_EQ(parsed->group, c.group);
}

const std::string kAddressText(kAddress);
const std::string kEncodedText(kEncoded);

INSTANTIATE_TEST_SUITE_P(
    Forms, E2guardianQueryTest,
    testing::Values(
        // Written by e2guardian 5.3.5 with nonstandarddelimiter on (its default) and off.
        Case{"nonstandard",
             "DENIEDURL==" + kEncodedText +
                 "::IP==127.0.0.1::USER==-::FILTERGROUP==no_name_group::CATEGORIES==Gambling::REASON=="
                 "Blocked%20site%3a%20gambling%2etest",
             true,
             kAddressText,
             {"Gambling"},
             "Blocked site: gambling.test",
             "127.0.0.1",
             "-",
             "",
             "no_name_group"},
        Case{"standard",
             "DENIEDURL=" + kEncodedText +
                 "&IP=127.0.0.1&USER=-&FILTERGROUP=no_name_group&CATEGORIES=ONLINE%20%20games&REASON="
                 "Blocked%20site%3a%20gambling%2etest",
             true,
             kAddressText,
             {"ONLINE  games"},
             "Blocked site: gambling.test",
             "127.0.0.1",
             "-",
             "",
             "no_name_group"},
        // A client's IPv6 address holds "::" of its own.
        Case{"ipv6 client",
             "DENIEDURL==http%3a%2f%2fx%2f::IP==::1::USER==::CATEGORIES==::REASON==r",
             true,
             "http://x/",
             {},
             "r",
             "::1",
             "",
             ""},
        Case{"ipv6 client alone", "DENIEDURL==a::IP==::::USER==u", true, "a", {}, "", "::", "u", ""},
        // Several lists' names, joined by ", "; blanks around each go.
        Case{"categories",
             "DENIEDURL=a&CATEGORIES=Gambling%2c%20%20Online%20games%2c%2c%20&REASON=",
             true,
             "a",
             {"Gambling", "Online games"},
             "",
             "",
             "",
             ""},
        // Parameters of ours in accessdeniedaddress come first, and e2guardian adds its own after a '?'.
        Case{"after our own",
             "verdict-reason=category&lang=de?DENIEDURL==a%2fb::REASON==x",
             true,
             "a/b",
             {},
             "x",
             "",
             "",
             "verdict-reason=category&lang=de"},
        Case{"after our own with &", "lang=de&DENIEDURL=a", true, "a", {}, "", "", "", "lang=de"},
        // The filter group's name as the configuration writes it, not encoded: blanks and markup as they are.
        Case{"filter group",
             "DENIEDURL==a::IP==::1::USER==::FILTERGROUP==staff <room>::HOST==h::CATEGORIES==::REASON==r",
             true,
             "a",
             {},
             "r",
             "::1",
             "",
             "",
             "staff <room>"},
        Case{"filter group, standard", "DENIEDURL=a&FILTERGROUP=f2&REASON=r", true, "a", {}, "r", "", "", "", "f2"},
        // A blank in it as the client encodes it following the redirect: browsers "%20", curl '+'.
        Case{"filter group, blanks encoded",
             "DENIEDURL=a&FILTERGROUP=staff%20room+2",
             true,
             "a",
             {},
             "",
             "",
             "",
             "",
             "staff room 2"},
        // The fields e2guardian adds for bypasses and its extension flags say nothing of the verdict.
        Case{"bypass fields",
             "DENIEDURL==a::HOST==h::HASH==1::CHECK==c::EXTFLAGS==f::REASON==r",
             true,
             "a",
             {},
             "r",
             "",
             "",
             ""},
        // An escape that is not one stays as it is (e2guardian writes none).
        Case{"lone percent", "DENIEDURL=a%zz%2", true, "a%zz%2", {}, "", "", "", ""},
        Case{"empty address", "DENIEDURL==::REASON==r", true, "", {}, "r", "", "", ""},
        // Not e2guardian's: our own parameters, or a name that only ends like it.
        Case{"ours only", "url=http%3A%2F%2Fx%2F", false}, Case{"suffix of another name", "XDENIEDURL=a", false},
        Case{"lower case", "deniedurl=a", false}, Case{"empty", "", false}),
    [](const testing::TestParamInfo<Case>& param) {
        std::string name = param.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

} // namespace
} // namespace blockpage::server
