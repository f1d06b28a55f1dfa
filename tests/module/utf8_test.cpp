// The UTF-8 encoder of page texts: a surrogate pair is one 4-byte sequence, a lone surrogate U+FFFD (EF BF BD).
#include "support/fake_allocator.h"
#include "support/process_heap.h"
#include "support/text.h"

#include <engine/utf8_encoder.h>
#include <runtime/exception.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using module_test::HexBytes;
using module_test::Std;

std::string Utf8(const std::u16string& text) {
    // The text goes in and out by length, so zero units survive the whole way.
    return Std(cf::helpers::ConvertToUtf8(oru::string16_t(text.data(), text.data() + text.size())));
}

TEST(ConvertToUtf8, Sequences) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    // Universal character names cannot spell a lone surrogate, so these texts are built from raw
    // unit values.
    const auto units = [](std::initializer_list<char16_t> list) { return std::u16string(list); };
    // The rows sit on both sides of each length change: 7F and 80, 7FF and 800, FFFF and the first
    // pair. D83D DE00 is 10000 + 3D * 400 + 200 = 1F600 in hexadecimal, four bytes. In D800 D800
    // DC00 the first unit has no partner and is replaced, and the second still pairs with DC00.
    // Some expected literals are split because a hex escape would take a following "a" or "e" as
    // another digit.
    const Case cases[] = {
        {u"", ""},
        {u"A", "\x41"},
        {u"\u007f", "\x7f"},
        {u"\u0080", "\xc2\x80"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u07ff", "\xdf\xbf"},
        {u"\u0800", "\xe0\xa0\x80"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\ufffd", "\xef\xbf\xbd"},
        {u"\uffff", "\xef\xbf\xbf"},
        {units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
        {units({0xD800, 0xDC00}), "\xf0\x90\x80\x80"},
        {units({0xDBFF, 0xDFFF}), "\xf4\x8f\xbf\xbf"},
        {units({0xD800}), "\xef\xbf\xbd"},
        {units({0xDC00}), "\xef\xbf\xbd"},
        {units({u'a', 0xD800}), "a\xef\xbf\xbd"},
        {units({0xD800, u'a'}), "\xef\xbf\xbd"
                                "a"},
        {units({0xDC00, 0xD800}), "\xef\xbf\xbd\xef\xbf\xbd"},
        {units({0xD800, 0xD800, 0xDC00}), "\xef\xbf\xbd\xf0\x90\x80\x80"},
        {units({0xD83D, 0xDE00, 0xDE00}), "\xf0\x9f\x98\x80\xef\xbf\xbd"},
        {units({u'a', 0, u'b'}), std::string("a\0b", 3)},
        {u"Gr\u00fc\u00dfe \u4e16\u754c \U0001F600!", "Gr\xc3\xbc\xc3\x9f"
                                                      "e \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80!"},
    };
    for (const Case& c : cases) {
        // Compared as hex text, so a failure prints readable bytes even for broken sequences or
        // zeros.
        EXPECT_EQ(HexBytes(Utf8(c.text)), HexBytes(c.bytes)) << "input of " << c.text.size() << " units";
    }
}

TEST(ConvertToUtf8, ResultHasNoAllocator) {
    module_test::FakeAllocator allocator;
    const oru::string16_t text(u"a text that needs a heap block of its own", &allocator);
    const oru::string8_t utf8 = cf::helpers::ConvertToUtf8(text);
    // The allocator of the input must not pass to the result, which may then outlive it.
    EXPECT_EQ(utf8.allocator(), nullptr);
    EXPECT_EQ(Std(utf8), "a text that needs a heap block of its own");
    // Counted while both strings are alive: a result placed in this allocator would make it two.
    EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the input's block";
}

// Memory runs out only in the process heap of the result: 20 bytes of UTF-8 are a block of 31 (capacity 30),
// 120 bytes one of 121.
TEST(ConvertToUtf8, OutOfMemoryRaisesWithTheAbbreviatedText) {
    if (!module_test::kCanFailProcessHeap) GTEST_SKIP() << "the process heap of this target cannot be failed";
    struct Case {
        std::u16string text;
        std::size_t block;
        std::u16string quoted;
    };
    // The letter changes after 100 units, so the expected quotation shows exactly where the text
    // is cut: all of the x, none of the y.
    const std::u16string longText = std::u16string(100, u'x') + std::u16string(20, u'y');
    const Case cases[] = {
        {u"twenty units of text", 31, u"twenty units of text"},
        {longText, 121, std::u16string(100, u'x') + u"<...>"},
    };
    for (const Case& c : cases) {
        const oru::string16_t text(c.text.data(), c.text.data() + c.text.size());
        // Declared after the input is built, so the refusal cannot hit the input's own block. It
        // is also limited to one block size, which leaves allocations of other sizes alone, such
        // as those for the error description.
        const module_test::FailProcessHeapSize refuse(c.block);
        try {
            (void)cf::helpers::ConvertToUtf8(text);
            ADD_FAILURE() << "no exception";
        } catch (const oru::SystemException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80000041u);
            EXPECT_STREQ(e.File(), "helpers/text/conversions");
            EXPECT_EQ(e.Line(), 21);
            EXPECT_EQ(Std(e.Description()), u"Failed to convert to UTF8 following text: " + c.quoted);
            // As with the result, the description carries no allocator that the exception could
            // outlive.
            EXPECT_EQ(e.Description().allocator(), nullptr);
        }
    }
}

} // namespace
