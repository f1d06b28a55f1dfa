// Which verdicts warn: the rules of --warn as written, and what they make of verdicts.
#include <server/passes/warn_rules.h>

#include <gtest/gtest.h>

namespace blockpage::server::passes {
namespace {

TEST(WarnRules, ParsedOrRefused) {
    std::string error;
    const auto all = ParseWarnRule("anti-phishing", error);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->feature, "anti-phishing");
    EXPECT_TRUE(all->categories.empty());
    const auto some = ParseWarnRule("web-site-control:9,5,9", error);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->categories, (std::vector<std::uint32_t>{5, 9}));
    for (const char* bad :
         {"", ":5", "web-site-control:", "web-site-control:5,", "web-site-control:,5", "web-site-control:x",
          "web-site-control:-1", "web-site-control:4294967296", "web-site-control:5 "}) {
        error.clear();
        EXPECT_FALSE(ParseWarnRule(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(WarnRules, WhatWarns) {
    std::string error;
    const WarnRules rules({*ParseWarnRule("web-site-control:5,7", error), *ParseWarnRule("web-site-control:9", error),
                           *ParseWarnRule("anti-phishing:3", error), *ParseWarnRule("anti-phishing", error)});
    struct Case {
        const char* feature;
        std::vector<std::uint32_t> categories;
        bool warns;
    };
    const Case cases[] = {
        {"web-site-control", {5}, true},  {"web-site-control", {5, 9}, true}, {"web-site-control", {5, 6}, false},
        {"web-site-control", {6}, false}, {"web-site-control", {}, false},    {"anti-phishing", {}, true},
        {"anti-phishing", {77}, true},    {"anti-malware", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules.Warns(c.feature, c.categories), c.warns) << c.feature;
    EXPECT_FALSE(WarnRules().Warns("anti-phishing", {}));
}

} // namespace
} // namespace blockpage::server::passes
