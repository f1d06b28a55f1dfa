// Which server names get a certificate of their own.
#include <server/tls/host_name.h>

#include <gtest/gtest.h>

#include <string>

namespace blockpage::server::tls {
namespace {

// A table of names goes through CheckHostName, and each row says what must come out: the name to
// keep, or part of the reason for a refusal. A kept name is in lower case and has lost one
// trailing dot; a refused one leaves check.name empty.
struct NameCase {
    std::string sent;
    std::string kept;    // the name a certificate carries; empty when refused
    std::string problem; // part of the reason when refused
};

TEST(HostName, LdhLabelsOf253BytesAtMostWithATrailingDotAside) {
    const std::string label63(63, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253, and one more "b" makes a last label of 62, so that row
    // breaks the limit on the whole name and not the one on a label.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'); // 253 bytes
    // The nul row gives its length, 3 + 1 + 8 = 12; without it the string would end at the zero
    // byte and be the valid name "nul".
    const NameCase cases[] = {
        {"blocked.example", "blocked.example", ""},
        {"Ads.EXAMPLE", "ads.example", ""},
        {"blocked.example.", "blocked.example", ""},
        {"localhost", "localhost", ""},
        {"xn--bcher-kva.example", "xn--bcher-kva.example", ""},
        {"a-b.c0", "a-b.c0", ""},
        {"123.example", "123.example", ""},
        {label63 + ".example", label63 + ".example", ""},
        {name253, name253, ""},
        {name253 + ".", name253, ""},
        {name253 + "b", "", "longer than 253 bytes"},
        {std::string(64, 'a') + ".example", "", "longer than 63 bytes"},
        {"", "", "empty"},
        {".", "", "empty"},
        {"blocked.example..", "", "empty label"},
        {".blocked.example", "", "empty label"},
        {"a..b", "", "empty label"},
        {"-ads.example", "", "hyphen"},
        {"ads-.example", "", "hyphen"},
        {"under_score.example", "", "no letter, digit"},
        {"*.example", "", "no letter, digit"},
        {"sp ace.example", "", "no letter, digit"},
        {"caf\xc3\xa9.example", "", "no letter, digit"},
        {std::string("nul\0.example", 12), "", "no letter, digit"},
        {"ads.example/path", "", "no letter, digit"},
        {"192.0.2.1", "", "IPv4 address"},
        {"10.1", "", "IPv4 address"},
        {"[::1]", "", "no letter, digit"},
        {"::1", "", "no letter, digit"},
    };
    for (const NameCase& c : cases) {
        const HostNameCheck check = CheckHostName(c.sent);
        SCOPED_TRACE("name '" + c.sent + "'");
        EXPECT_EQ(check.Ok(), c.problem.empty());
        EXPECT_EQ(check.name, c.kept);
        if (!c.problem.empty()) {
            // Matching a part leaves the rest of the wording free to change.
            EXPECT_NE(std::string(check.problem).find(c.problem), std::string::npos) << check.problem;
        }
    }
}

} // namespace
} // namespace blockpage::server::tls
