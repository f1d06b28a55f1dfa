// AbbreviateText: 40 bytes of whole characters for the URL digest, 100 units for quoted texts.
#include "support/text.h"

#include <engine/abbreviate_text.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using module_test::Std;

// Checks where long texts are cut and that the mark <...> is added only when something was cut.
// Each table pairs a text with its expected result, and the loop compares them one by one. The
// 8-bit form moves the cut back to a character border when the whole text is valid UTF-8; a fault
// after the cut, such as C0 AF behind byte 41, is enough to make it cut at exactly 40 bytes.
TEST(AbbreviateText, EightBitLimitIs40Bytes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string forty(40, 'u');
    const Case cases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(39, 'u'), std::string(39, 'u')},
        {forty, forty},
        {forty + "x", forty + "<...>"},
        {forty + std::string(1000, 'x'), forty + "<...>"},
        // A character across byte 40 is left out whole: 2, 3 and 4 bytes, at each place it can straddle.
        {std::string(39, 'u') + "\xc3\xa9", std::string(39, 'u') + "<...>"},
        {std::string(38, 'u') + "\xc3\xa9x", std::string(38, 'u') + "\xc3\xa9<...>"},
        {std::string(39, 'u') + "\xe2\x82\xac", std::string(39, 'u') + "<...>"},
        {std::string(38, 'u') + "\xe2\x82\xac", std::string(38, 'u') + "<...>"},
        {std::string(37, 'u') + "\xe2\x82\xacx", std::string(37, 'u') + "\xe2\x82\xac<...>"},
        {std::string(37, 'u') + "\xf0\x9f\x8e\xb2", std::string(37, 'u') + "<...>"},
        {std::string(39, 'u') + "\xf0\x9f\x8e\xb2", std::string(39, 'u') + "<...>"},
        {std::string(36, 'u') + "\xf0\x9f\x8e\xb2x", std::string(36, 'u') + "\xf0\x9f\x8e\xb2<...>"},
        // A text that is not valid UTF-8, anywhere, is cut at 40 bytes.
        {std::string(39, 'u') + "\xe2\x82", std::string(39, 'u') + "\xe2<...>"},
        {"\xff" + std::string(38, 'u') + "\xc3\xa9", "\xff" + std::string(38, 'u') + "\xc3<...>"},
        {std::string(39, 'u') + "\xc3\xa9" + "\xc0\xaf", std::string(39, 'u') + "\xc3<...>"},
        {std::string(39, 'u') + "\xed\xa0\x80", std::string(39, 'u') + "\xed<...>"},
    };
    for (const Case& c : cases) {
        const oru::string8_t result = cf::helpers::AbbreviateText(oru::string8_t(c.text.c_str()));
        EXPECT_EQ(Std(result), c.expected) << c.text.size() << " bytes";
    }
    // The limit applies to the kept text, not to the result: 40 bytes and the 5 bytes of the mark
    // make 45.
    EXPECT_EQ(cf::helpers::AbbreviateText(oru::string8_t((forty + "x").c_str())).size(), 45u);
}

// Units are counted here, not characters. The last row has 99 letters and a character of two
// units, 101 in all, so the cut at 100 keeps its first half, D83D, and drops the second. The 8-bit
// form would leave such a character out whole.
TEST(AbbreviateText, SixteenBitLimitIs100Units) {
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    const std::u16string hundred(100, u'k');
    const Case cases[] = {
        {u"", u""},
        {hundred, hundred},
        {hundred + u"x", hundred + u"<...>"},
        {std::u16string(99, u'k') + u"\U0001F600",
         std::u16string(99, u'k') + std::u16string{char16_t(0xD83D)} + u"<...>"},
    };
    for (const Case& c : cases) {
        // Built from a pointer range, so the length comes from the test string and not from a
        // terminator.
        const oru::string16_t text(c.text.data(), c.text.data() + c.text.size());
        EXPECT_EQ(Std(cf::helpers::AbbreviateText(text)), c.expected) << c.text.size() << " units";
    }
}

} // namespace
