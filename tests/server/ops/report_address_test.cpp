// The server-wide report address: "{url}" filled with the blocked address as one percent-encoded value, and the
// forms refused at the start.
#include "server/ops/report_address.h"

#include <gtest/gtest.h>

namespace blockpage::server {
namespace {

// Only letters, digits and "-._~" pass unchanged; other bytes become %XX in upper case, one by
// one, so the 0xFF that is not UTF-8 is kept as %FF. A "{url}" inside the blocked address comes
// out as %7Burl%7D and is not filled again. A form without the placeholder, or with an unfinished
// "{ur", is returned as it is.
TEST(ReportAddress, FillsEachPlaceholder) {
    const struct {
        std::string_view form;
        std::string_view blocked;
        std::string_view address;
    } rows[] = {
        {"https://report.test/fp?u={url}", "http://evil.test/a?b=c&d=e#f",
         "https://report.test/fp?u=http%3A%2F%2Fevil.test%2Fa%3Fb%3Dc%26d%3De%23f"},
        {"https://report.test/fp", "http://evil.test/", "https://report.test/fp"},
        {"https://report.test/{url}/{url}", "a b", "https://report.test/a%20b/a%20b"},
        {"https://report.test/?u={url}", "", "https://report.test/?u="},
        {"https://report.test/?u={url}", "-._~AZaz09", "https://report.test/?u=-._~AZaz09"},
        {"https://report.test/?u={url}", "\"<'>%{url}", "https://report.test/?u=%22%3C%27%3E%25%7Burl%7D"},
        {"https://report.test/?u={url}", "caf\xC3\xA9\xFF", "https://report.test/?u=caf%C3%A9%FF"},
        {"https://report.test/?u={ur", "x", "https://report.test/?u={ur"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ReportAddress(row.form, row.blocked), row.address) << row.form;
}

TEST(ReportAddress, FormsRefused) {
    // No problem means that the form is accepted. The form is a std::string, not a view, because
    // the overlong row is built at run time and has to be owned by the table.
    const struct {
        std::string form;
        std::optional<std::string_view> problem; // a part of it
    } rows[] = {
        {"https://report.test/fp?u={url}", std::nullopt},
        {"http://report.test/", std::nullopt},
        {"report.test/fp", "http:// or https://"},
        {"javascript:alert(1)", "http:// or https://"},
        {"", "http:// or https://"},
        {"https://report.test/a b", "spaces and control characters"},
        {"https://report.test/\n", "spaces and control characters"},
        {"https://report.test/" + std::string(3000, 'a'), "longer than 2048 bytes"},
    };
    for (const auto& row : rows) {
        const auto problem = ReportAddressProblem(row.form);
        // Stops the test on a mismatch, because the search below dereferences row.problem. The
        // message is cut to 40 characters to keep the form of over 3000 readable.
        ASSERT_EQ(problem.has_value(), row.problem.has_value()) << row.form.substr(0, 40);
        if (problem) {
            EXPECT_NE(problem->find(*row.problem), std::string::npos) << *problem;
        }
    }
}

} // namespace
} // namespace blockpage::server
