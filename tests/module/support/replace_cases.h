// Replace-all cases and the reference they are held against: Boost's replace_all on a std::string, the literal
// form of the page filling rule.
#pragma once

#include <boost/algorithm/string/replace.hpp>

#include <random>
#include <string>
#include <vector>

namespace module_test {

struct ReplaceCase {
    std::string page;
    std::string token;
    std::string value;
};

inline std::string ReferenceReplaceAll(std::string page, const std::string& token, const std::string& value) {
    boost::algorithm::replace_all(page, token, value);
    return page;
}

inline std::vector<ReplaceCase> ReplaceTable() {
    using namespace std::string_literals;
    return {
        {"", "%A%", "x"},
        {"no token here", "%A%", "x"},
        {"%A%", "%A%", ""},
        {"%A%", "%A%", "value"},
        {"%A%tail", "%A%", "V"},                           // token at the start
        {"head%A%", "%A%", "V"},                           // token at the end
        {"a%A%b%A%c", "%A%", "XYZ"},                       // value longer than the token
        {"a%LONGTOKEN%b%LONGTOKEN%c", "%LONGTOKEN%", "v"}, // shorter
        {"a%AB%b%AB%c", "%AB%", "wxyz"},                   // the same length
        {"%A%%A%%A%", "%A%", "-"},                         // adjacent
        {"aaaa", "aa", "b"},                               // overlapping candidates: left to right, no overlap
        {"aaa", "aa", "b"},
        {"ababab", "abab", "X"},
        {"x%A%y", "%A%", "<%A%>"}, // the value holds the token: not searched again
        {"%A%A%", "%A%", "%"},     // a new token made from value and text: not replaced
        {"%A%", "%A%", "%A%%A%"},
        {"%A", "%A%", "x"},                     // a token cut short
        {"$Reason$ReasonText", "$Reason", "R"}, // no word boundary
        {"$reason", "$Reason", "R"},            // case matters
        {"a\0%A%\0b"s, "%A%", "x\0y"s},         // zero bytes are plain bytes
        {"text", "", "x"},                      // an empty token finds nothing
        {std::string(100, '%'), "%%", "%"},
        {std::string(5000, 'a') + "%A%" + std::string(5000, 'b'), "%A%", std::string(3000, 'v')},
    };
}

// Small random pages over a few letters, so that tokens, partial tokens and overlaps are frequent.
inline std::vector<ReplaceCase> GeneratedReplaceCases(unsigned seed, int count) {
    std::mt19937 random(seed);
    const std::string letters = "%aAb";
    auto text = [&](int most) {
        std::string t(std::uniform_int_distribution<int>(0, most)(random), ' ');
        for (char& c : t)
            c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
        return t;
    };
    std::vector<ReplaceCase> cases;
    for (int i = 0; i < count; ++i) {
        std::string token = text(4);
        if (token.empty()) token = "%";
        cases.push_back({text(40), token, text(6)});
    }
    return cases;
}

} // namespace module_test
