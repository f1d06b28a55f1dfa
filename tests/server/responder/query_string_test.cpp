// What the server reads from a request target: its parts (origin and absolute form), percent-decoding, the query's
// pairs, Squid's HTML quoting, and the verdict parameters with raw-url last.
#include "server/responder/query_string.h"
#include "server/responder/request_parameters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
namespace server = blockpage::server;

TEST(QueryString, SplitTarget) {
    struct Case {
        std::string_view target, authority, path, query;
    };
    const Case cases[] = {
        {"/anti-phishing?url=x", "", "/anti-phishing", "url=x"},
        {"/anti-phishing", "", "/anti-phishing", ""},
        {"/a?b?c", "", "/a", "b?c"},
        {"/a?url=x#frag", "", "/a", "url=x"},
        {"/a#x?y", "", "/a", ""},
        {"/?", "", "/", ""},
        {"", "", "/", ""},
        {"*", "", "*", ""},
        {"http://proxy.test:3128/anti-malware?url=u", "proxy.test:3128", "/anti-malware", "url=u"},
        {"http://h.test?x=1", "h.test", "/", "x=1"},
        {"http://h.test", "h.test", "/", ""},
        {"https://h.test/p#f", "h.test", "/p", ""},
        // An origin-form path holding "://" is no absolute form.
        {"/redirect?to=http://h.test/", "", "/redirect", "to=http://h.test/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target));
        const server::TargetParts parts = server::SplitTarget(c.target);
        EXPECT_EQ(parts.authority, c.authority);
        EXPECT_EQ(parts.path, c.path);
        EXPECT_EQ(parts.query, c.query);
    }
}

TEST(QueryString, PercentDecode) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"a%20b", "a b"}, {"%3c%3E", "<>"}, {"a+b", "a+b"}, // '+' stays: addresses keep theirs
        {"%", "%"},                                         // a lone '%'
        {"100%", "100%"}, {"%4", "%4"},     {"%4g%41", "%4gA"}, {"%%41", "%A"}, {"%00%FF", "\0\xFF"s}, {"", ""},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(server::PercentDecode(text), decoded) << text;
}

TEST(QueryString, ParseQuery) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(server::ParseQuery("a=1&b=2"), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(server::ParseQuery("a&&b="), (Pairs{{"a", ""}, {"b", ""}}));
    EXPECT_EQ(server::ParseQuery("%61=%3D&c=d=e"), (Pairs{{"a", "="}, {"c", "d=e"}}));
    EXPECT_EQ(server::ParseQuery(""), Pairs{});
    EXPECT_EQ(server::ParseQuery("&"), Pairs{});
}

TEST(QueryString, HtmlUnquote) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"&lt;b&gt;", "<b>"},
        {"&quot;&#39;&amp;", "\"'&"},
        {"&amp;lt;", "&lt;"}, // once: Squid quotes '&' too
        {"&#33;&#  33;&#126;", "!!~"},
        {"&#;&#x41;&#9999;", "&#;&#x41;&#9999;"}, // not Squid's forms: left as they are
        {"a&b", "a&b"},
        {"&", "&"},
        {"&#", "&#"},
    };
    for (const auto& [text, plain] : cases)
        EXPECT_EQ(server::HtmlUnquote(text), plain) << text;
}

TEST(RequestParameters, VerdictParametersAndRawUrlLast) {
    struct Case {
        std::string_view query;
        std::optional<std::string> url;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"url=http%3A%2F%2Ft.test%2Fa%3Fb%3Dc%26d", "http://t.test/a?b=c&d", std::nullopt},
        {"lang=de&url=u", "u", "de"},
        {"url=a&url=b", "b", std::nullopt}, // the last one
        // raw-url takes the rest of the query, '&' and '=' included; only percent-escapes are decoded.
        {"lang=de&raw-url=http://t.test/a?b=1&c=%3Cd%3E&url=no", "http://t.test/a?b=1&c=<d>&url=no", "de"},
        {"raw-url=http://t.test/&url=earlier", "http://t.test/&url=earlier", std::nullopt},
        {"url=earlier&raw-url=x", "x", std::nullopt},
        {"raw-url=", "", std::nullopt},
        {"xraw-url=y", std::nullopt, std::nullopt}, // a parameter of another name
        // verbatim-url takes the rest as it is: escapes, valid or not, stay.
        {"lang=de&verbatim-url=http://t.test/a%41?p=%25&s=a%2Fb+c&e=%zz%2&url=no",
         "http://t.test/a%41?p=%25&s=a%2Fb+c&e=%zz%2&url=no", "de"},
        {"url=earlier&verbatim-url=x", "x", std::nullopt},
        {"verbatim-url=a&raw-url=b", "a&raw-url=b", std::nullopt}, // the first of the two takes the rest
        {"xverbatim-url=y", std::nullopt, std::nullopt},
        // Squid's %u: HTML-quoted, then URL-encoded.
        {"html-quoted-url=http%3A%2F%2Ft.test%2F%26lt%3Bx%26gt%3B%26amp%3Bq", "http://t.test/<x>&q", std::nullopt},
        {"url=100%&lang=%", "100%", "%"}, // a lone '%'
        {"client=10.0.0.1&x", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query));
        const server::RequestParameters parameters = server::ReadParameters(c.query);
        EXPECT_EQ(parameters.verdict.url, c.url);
        EXPECT_EQ(parameters.language, c.language);
    }
}

TEST(RequestParameters, EveryVerdictFieldByItsName) {
    const server::RequestParameters parameters =
        server::ReadParameters("reason=outage&detect-source=cloud&detect-type=user-list&verdict-reason=3"
                               "&category=2:heuristic&category=7:1&false-positive-url=https%3A%2F%2Fr.test%2F");
    EXPECT_EQ(parameters.verdict.reason, "outage");
    EXPECT_EQ(parameters.verdict.detectSource, "cloud");
    EXPECT_EQ(parameters.verdict.detectType, "user-list");
    EXPECT_EQ(parameters.verdict.verdictReason, "3");
    EXPECT_EQ(parameters.verdict.categories, (std::vector<std::string>{"2:heuristic", "7:1"}));
    EXPECT_EQ(parameters.verdict.falsePositiveUrl, "https://r.test/");
}

} // namespace
