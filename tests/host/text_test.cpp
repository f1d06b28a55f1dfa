// UTF-8 and UTF-16 conversions of the host.
#include <blockpage_host/text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::host {
namespace {

// Checks the text helpers with literal inputs and exact expected outputs. Utf8ToUtf16 is strict
// and gives no value for malformed bytes, while Utf16ToUtf8 replaces a lone surrogate and carries
// on, so the two directions treat bad input differently. Shorten escapes control characters and
// cuts the result to a limit.
TEST(Text, Utf8ToUtf16AcceptsValidTextOnly) {
    struct Case {
        std::string utf8;
        std::optional<std::u16string> utf16;
    };
    const std::vector<Case> cases = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xBC\xE2\x82\xAC", u"\u00fc\u20ac"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC0\xAF", std::nullopt},         // overlong
        {"\xE0\x80\xAF", std::nullopt},     // overlong
        {"\xED\xA0\x80", std::nullopt},     // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt}, // beyond U+10FFFF
        {"\xE2\x82", std::nullopt},         // cut short
        {"\x80", std::nullopt},             // a lone continuation byte
        {"\xC3\x28", std::nullopt},         // a lead byte without continuation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.utf8));
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Text, Utf16ToUtf8PairsSurrogatesAndReplacesLoneOnes) {
    EXPECT_EQ(Utf16ToUtf8(u"\u00fc\U0001F600"), "\xC3\xBC\xF0\x9F\x98\x80");
    // A high surrogate at the end and a low one before a letter each become U+FFFD, bytes EF BF
    // BD, and the letter is kept.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'\xDE00', u'a'}), "\xEF\xBF\xBD"
                                                            "a");
}

TEST(Text, PathsRoundTripThroughUtf8) {
    const std::string name = "dir/\xC3\xBC\xE2\x82\xAC.json";
    EXPECT_EQ(PathToUtf8(PathFromUtf8(name)), name);
}

TEST(Text, ShortenKeepsAQuotedTextOnOneReadableLine) {
    // The limit applies to the escaped text, and the dots come on top of it. With six line breaks
    // and a limit of 6, three two-byte escapes fit before the dots.
    const struct {
        std::string text;
        std::size_t limit;
        std::string shortened;
    } cases[] = {
        {"plain", 10, "plain"},
        {"0123456789abc", 10, "0123456789..."},
        {"a\nb\tc\x1B[31m\x7F", 40, "a\\nb\\tc\\x1B[31m\\x7F"},
        {"\n\n\n\n\n\n", 6, "\\n\\n\\n..."},
        {"ab\xE2\x82\xAC", 4, "ab..."}, // never half a UTF-8 sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shorten(c.text, c.limit), c.shortened) << c.text;
}

} // namespace
} // namespace blockpage::host
