// The strict conversions between 16-bit text and the C runtime's multibyte encoding, in the runtime's default
// locale, where every byte stands for the code point of the same number.
#include "support/fake_allocator.h"
#include "support/text.h"

#include <runtime/conversions.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

using module_test::FakeAllocator;
using module_test::Std;

constexpr oru::ResultCode kInvalid = static_cast<oru::ResultCode>(0x80000046u);
constexpr oru::ResultCode kNoMemory = static_cast<oru::ResultCode>(0x80000041u);

// Byte N equals code point N only under the "C" or "POSIX" locale, so the expected values in these
// tests depend on this check passing first.
class DefaultLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A null second argument queries the current LC_CTYPE setting without changing it, so the
        // fixture leaves nothing to restore.
        const char* name = std::setlocale(LC_CTYPE, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so another locale gives one
        // clear message instead of many wrong comparisons.
        ASSERT_TRUE(name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0))
            << "the tests expect the runtime's default locale";
    }
};

TEST_F(DefaultLocale, EveryByteBecomesTheUnitOfTheSameValue) {
    std::string bytes;
    std::u16string units;
    // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
    // The zero byte comes first, so the length must come from the two pointers.
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
        units += static_cast<char16_t>(b);
    }
    // The output starts with text, which shows that a conversion replaces the content and does not
    // append to it.
    oru::string16_t wide(u"previous content");
    ASSERT_EQ(oru::MultibyteToWide(bytes.data(), bytes.data() + bytes.size(), wide), 0);
    EXPECT_EQ(Std(wide), units);

    oru::string8_t narrow("previous content");
    ASSERT_EQ(oru::WideToMultibyte(units.data(), units.data() + units.size(), narrow), 0);
    EXPECT_EQ(Std(narrow), bytes) << "and back: every unit up to 255 is one byte";
}

TEST_F(DefaultLocale, EmptyInputEmptiesTheOutput) {
    oru::string16_t wide(u"x");
    // The same pointer serves as begin and end, which makes an empty range.
    const char* none = "";
    EXPECT_EQ(oru::MultibyteToWide(none, none, wide), 0);
    EXPECT_TRUE(wide.empty());
    oru::string8_t narrow("x");
    EXPECT_EQ(oru::WideToMultibyte(u"", u"", narrow), 0);
    EXPECT_TRUE(narrow.empty());
}

TEST_F(DefaultLocale, UnitsAbove255HaveNoMultibyteForm) {
    struct Case {
        std::u16string text;
        const char* what;
    };
    const Case cases[] = {
        {u"\u00e9", "U+00E9"}, // the control case: converts
        {u"\u0100", "U+0100"},
        {u"a\u20acb", "U+20AC"},
        {u"\ufffd", "U+FFFD"},
        {u"\U0001F600", "a surrogate pair"},
        {std::u16string(1, char16_t(0xD800)), "a lone high surrogate"},
        {std::u16string(1, char16_t(0xDC00)) + u"a", "a lone low surrogate"},
    };
    FakeAllocator allocator;
    for (const Case& c : cases) {
        oru::string8_t out("kept when the conversion fails", &allocator);
        // The buffer address is kept to tell an output that was left alone from one rebuilt with
        // equal text. In the row with U+20AC the leading "a" converts before the failure, and even
        // that must not show in the output.
        const char* buffer = out.data();
        const oru::ResultCode result = oru::WideToMultibyte(c.text.data(), c.text.data() + c.text.size(), out);
        if (c.text == u"\u00e9") {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Std(out), "\xe9");
            continue;
        }
        EXPECT_EQ(result, kInvalid) << c.what;
        EXPECT_EQ(Std(out), "kept when the conversion fails") << c.what;
        EXPECT_EQ(out.data(), buffer) << c.what;
        EXPECT_EQ(out.allocator(), &allocator) << c.what;
    }
}

TEST_F(DefaultLocale, ZeroUnitsAndBytesAreCharacters) {
    const char bytes[] = {'a', '\0', 'b', '\0'};
    oru::string16_t wide;
    ASSERT_EQ(oru::MultibyteToWide(bytes, bytes + 4, wide), 0);
    // The explicit length of 4 is needed because construction from a bare pointer would stop at
    // the first zero and give only "a".
    EXPECT_EQ(Std(wide), std::u16string(u"a\0b\0", 4));
    oru::string8_t narrow;
    ASSERT_EQ(oru::WideToMultibyte(wide.data(), wide.data() + wide.size(), narrow), 0);
    EXPECT_EQ(Std(narrow), std::string(bytes, 4));
}

TEST_F(DefaultLocale, OutputKeepsItsAllocatorAndMemoryFailureLeavesItAlone) {
    FakeAllocator allocator;
    const std::string text = "a text of more than seven characters";
    oru::string16_t wide(&allocator);
    ASSERT_EQ(oru::MultibyteToWide(text.data(), text.data() + text.size(), wide), 0);
    EXPECT_EQ(wide.allocator(), &allocator);
    // One live block means that only the 36-unit result still holds memory from this allocator.
    EXPECT_EQ(allocator.LiveBlocks(), 1u);

    allocator.FailAll();
    // This string is built after FailAll, so the test relies on four characters needing no block.
    // The 36-character results do need one and fail.
    oru::string16_t kept(u"kept", &allocator);
    EXPECT_EQ(oru::MultibyteToWide(text.data(), text.data() + text.size(), kept), kNoMemory);
    EXPECT_EQ(Std(kept), u"kept");
    oru::string8_t keptNarrow("kept", &allocator);
    EXPECT_EQ(oru::WideToMultibyte(wide.data(), wide.data() + wide.size(), keptNarrow), kNoMemory);
    EXPECT_EQ(Std(keptNarrow), "kept");
}

TEST_F(DefaultLocale, SingleCharacterForm) {
    char out[16] = {};
    EXPECT_EQ(oru::EncodeMultibyteCharacter(U'A', out), 1);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(oru::EncodeMultibyteCharacter(0xFF, out), 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFFu);
    // The previous call left 0xFF in the first byte, so the zero checked next was really written.
    // The return value counts bytes, and a zero character counts as one.
    EXPECT_EQ(oru::EncodeMultibyteCharacter(0, out), 1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(oru::EncodeMultibyteCharacter(0x100, out), -1);
    // The argument is a whole code point, not a UTF-16 unit, so no surrogate pair is involved
    // here.
    EXPECT_EQ(oru::EncodeMultibyteCharacter(0x1F600, out), -1);
}

} // namespace
