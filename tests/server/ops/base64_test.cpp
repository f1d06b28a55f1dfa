// Base64 in both alphabets: RFC 4648's vectors, the two digits the alphabets differ in, and the texts each refuses
// (another alphabet's digits, padding where there is none or missing where there is, bits set past the last byte).
#include "server/ops/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace blockpage::server {
namespace {

std::span<const unsigned char> Bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Base64, EncodesAndDecodesInEachAlphabet) {
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8=", "-_8"},
        {"\xFB\xEF\xBE", "++++", "----"},
        {std::string("\0\x10\x83", 3), "ABCD", "ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(Base64Encode(Bytes(c.bytes), Base64Alphabet::kStandard), c.standard);
        EXPECT_EQ(Base64Encode(Bytes(c.bytes), Base64Alphabet::kUrl), c.url);
        EXPECT_EQ(Base64Decode(c.standard, Base64Alphabet::kStandard), c.bytes);
        EXPECT_EQ(Base64Decode(c.url, Base64Alphabet::kUrl), c.bytes);
    }
}

TEST(Base64, RefusesWhatNoEncodingWrites) {
    struct Case {
        std::string text;
        Base64Alphabet alphabet;
    };
    const Case cases[] = {
        {"Zg", Base64Alphabet::kStandard},        // no padding
        {"Zg=", Base64Alphabet::kStandard},       // too little
        {"Zg===", Base64Alphabet::kStandard},     // too much
        {"Z===", Base64Alphabet::kStandard},      // a lone digit
        {"====", Base64Alphabet::kStandard},      // padding only
        {"Z=g=", Base64Alphabet::kStandard},      // '=' inside
        {"-_8=", Base64Alphabet::kStandard},      // the URL-safe digits
        {"Zh==", Base64Alphabet::kStandard},      // bits set past the byte: another text for "f"
        {"Zm9=", Base64Alphabet::kStandard},      // the same for "fo"
        {"Zm9v Yg==", Base64Alphabet::kStandard}, // a space
        {"Zg==", Base64Alphabet::kUrl},           // padding
        {"+/8", Base64Alphabet::kUrl},            // the standard digits
        {"Z", Base64Alphabet::kUrl},              // a length no encoding has
        {"Zm9vY", Base64Alphabet::kUrl},          // the same
        {"Zh", Base64Alphabet::kUrl},             // bits set past the byte
        {"Zm9", Base64Alphabet::kUrl},            // the same
        {"Zm9v\n", Base64Alphabet::kUrl},         // a line end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Decode(c.text, c.alphabet), std::nullopt);
    }
}

TEST(Base64, DigitsAreTheAlphabetsAlone) {
    for (const char c : std::string_view("AZaz09")) {
        EXPECT_TRUE(IsBase64Digit(c, Base64Alphabet::kStandard));
        EXPECT_TRUE(IsBase64Digit(c, Base64Alphabet::kUrl));
    }
    EXPECT_TRUE(IsBase64Digit('+', Base64Alphabet::kStandard));
    EXPECT_TRUE(IsBase64Digit('/', Base64Alphabet::kStandard));
    EXPECT_TRUE(IsBase64Digit('-', Base64Alphabet::kUrl));
    EXPECT_TRUE(IsBase64Digit('_', Base64Alphabet::kUrl));
    for (const char c : std::string_view("-_=.~ \0", 7))
        EXPECT_FALSE(IsBase64Digit(c, Base64Alphabet::kStandard)) << c;
    for (const char c : std::string_view("+/=.~ \0", 7))
        EXPECT_FALSE(IsBase64Digit(c, Base64Alphabet::kUrl)) << c;
}

} // namespace
} // namespace blockpage::server
