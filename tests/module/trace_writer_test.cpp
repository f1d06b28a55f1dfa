// The trace record writer: buffer requests and growth, padding, number formatting, 16-bit texts, refusals.
#include "support/fake_tracer.h"

#include <runtime/trace_record.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using module_test::FakeTracer;
using Request = FakeTracer::Request;
using Writer = oru::TraceWriter;

// Opens a record on the tracer, lets `write` fill it, commits, and returns the one record committed.
std::string Record(FakeTracer& tracer, const std::function<void(Writer&)>& write) {
    {
        // The braces matter: the writer dies before the record, and both are gone before the
        // tracer is read below, so whatever their destructors do has already happened when the
        // records are counted.
        const oru::TraceRecord record(&tracer);
        EXPECT_TRUE(record);
        Writer writer(record);
        write(writer);
        writer.Commit();
    }
    const std::vector<std::string> records = tracer.Records();
    // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
    // value. That is why the return line still handles an empty list.
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : records.back();
}

// Each call gets a fresh tracer, so the count of exactly one record holds for every row of the
// tables below.
std::string Record(const std::function<void(Writer&)>& write) {
    FakeTracer tracer;
    return Record(tracer, write);
}

TEST(TraceRecord, OpensWith300And512) {
    FakeTracer tracer;
    {
        const oru::TraceRecord record(&tracer);
        EXPECT_TRUE(record);
        // The open record holds one reference on the tracer, given back when it goes out of scope.
        EXPECT_EQ(tracer.References(), 1);
        const Writer writer(record);
        EXPECT_EQ(writer.Capacity(), 512u);
        EXPECT_EQ(writer.Length(), 0u);
    }
    // The size is the second field. The third is false for the opening request and true for the
    // growth requests in the tests below.
    EXPECT_EQ(tracer.Requests(), (std::vector<Request>{{300, 512, false}}));
    // Nothing was written and Commit was not called, yet one empty record appears: the writer's
    // destructor commits whatever length it has.
    EXPECT_EQ(tracer.Records(), std::vector<std::string>{""}) << "the writer commits once, when it goes";
    EXPECT_EQ(tracer.References(), 0);
}

TEST(TraceRecord, RefusedOrWithoutTracerThereIsNoBuffer) {
    FakeTracer tracer;
    tracer.RefuseRecords();
    {
        const oru::TraceRecord record(&tracer);
        // A refusal does not throw. The caller must test the record, and a refused one leaves no
        // entry in the tracer, not even an empty one.
        EXPECT_FALSE(record);
        EXPECT_EQ(record.Buffer(), nullptr);
    }
    EXPECT_TRUE(tracer.Records().empty());
    const oru::TraceRecord none(nullptr);
    EXPECT_FALSE(none);
}

TEST(TraceWriter, CommitsExactlyOnce) {
    FakeTracer tracer;
    {
        const oru::TraceRecord record(&tracer);
        Writer writer(record);
        writer.WriteCString("once");
        writer.Commit();
        // The second call and the destructor after it must both do nothing, otherwise the list
        // below would hold more than one entry.
        writer.Commit();
    }
    EXPECT_EQ(tracer.Records(), std::vector<std::string>{"once"});
}

TEST(TraceWriter, CommitsWhenAnExceptionLeavesItsScope) {
    FakeTracer tracer;
    try {
        const oru::TraceRecord record(&tracer);
        Writer writer(record);
        writer.WriteCString("partial");
        // Unwinding destroys the writer first, while its record is still open, so the text written
        // up to the throw is committed.
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(tracer.Records(), std::vector<std::string>{"partial"});
}

TEST(TraceWriter, GrowthRequests) {
    struct Case {
        std::vector<std::uint32_t> writes;
        std::vector<Request> requests;
    };
    // A growth asks for the larger of twice the capacity and the length needed. 512 bytes fit
    // exactly. 600 gives 1024, because doubling is enough, while 2000 is more than 1024 and is
    // asked for as it is. With 600 and then 500, the total of 1100 passes 1024, so a second growth
    // asks for 2048.
    const Case cases[] = {
        {{512}, {{300, 512, false}}},
        {{600}, {{300, 512, false}, {1000, 1024, true}}},
        {{300, 300}, {{300, 512, false}, {1000, 1024, true}}},
        {{2000}, {{300, 512, false}, {1000, 2000, true}}},
        {{600, 500}, {{300, 512, false}, {1000, 1024, true}, {1000, 2048, true}}},
    };
    for (const Case& c : cases) {
        FakeTracer tracer;
        std::string expected;
        const std::string text = Record(tracer, [&](Writer& w) {
            for (const std::uint32_t n : c.writes) {
                // The letter depends on the length so far, so chunks differ: the first is all 'a',
                // and one that starts after 300 bytes is all 'o' (300 % 26 = 14). Lost or
                // misplaced bytes then show up in the comparison.
                const std::string chunk(n, static_cast<char>('a' + expected.size() % 26));
                expected += chunk;
                w.WriteCString(chunk.c_str());
            }
        });
        EXPECT_EQ(tracer.Requests(), c.requests) << c.writes.size() << " writes, first " << c.writes[0];
        EXPECT_EQ(text, expected) << "the bytes written before a growth are kept";
    }
}

// After a refused growth the text so far is gone; later writes ask for what they need and start afresh.
TEST(TraceWriter, RefusedGrowthDiscardsTheTextSoFar) {
    FakeTracer tracer;
    const std::string text = Record(tracer, [&](Writer& w) {
        w.WriteCString(std::string(400, 'a').c_str());
        // Only the next growth is refused, so the writes after it can get a buffer again.
        tracer.RefuseGrowths(1);
        w.WriteCString(std::string(200, 'b').c_str()); // 600 > 512: refused, dropped
        // Length and capacity both fall to zero, which forces the next write to request a buffer
        // instead of using the one given up.
        EXPECT_EQ(w.Length(), 0u);
        EXPECT_EQ(w.Capacity(), 0u);
        w.WriteCString("after");
        w.WriteSigned(7);
    });
    EXPECT_EQ(text, "after7");
    // From capacity 0, "after" needs 5 bytes and asks for just that. The digit then needs 6, and
    // twice 5 is more, so 10 is requested.
    EXPECT_EQ(tracer.Requests(),
              (std::vector<Request>{{300, 512, false}, {1000, 1024, true}, {1000, 5, true}, {1000, 10, true}}));
}

TEST(TraceWriter, RefusedGrowthOfEveryRequestCommitsNothing) {
    FakeTracer tracer;
    const std::string text = Record(tracer, [&](Writer& w) {
        tracer.RefuseGrowths(1000);
        // One byte more than the opening 512, the smallest text that forces a growth.
        w.WriteCString(std::string(513, 'x').c_str());
        // The capacity is zero by now, so even a single byte needs a request, which is refused as
        // well.
        w.WriteCString("y");
    });
    // Record() still expects one entry from the tracer; here it is an empty one.
    EXPECT_EQ(text, "");
}

TEST(TraceWriter, WidthFillAndAdjustment) {
    struct Case {
        std::uint32_t flags;
        int width;
        char fill;
        const char* expected;
    };
    // The bits 0x0040 and 0x0100 are the left and internal adjustment named in the Numbers test.
    // With neither set, as in 0x0201, the fill goes in front: width 10 less three letters is seven
    // spaces. 0x01C1 has both set and pads in front too. A width of zero, a negative one, or one
    // no larger than the text adds nothing.
    const Case cases[] = {
        {0x0201, 10, ' ', "       abc|x"}, {0x0041, 10, ' ', "abc       |x"},
        {0x0101, 10, '*', "*******abc|x"}, // internal without a prefix: the fill comes first
        {0x0041, 2, ' ', "abc|x"},         // narrower than the text: no padding
        {0x0041, 3, ' ', "abc|x"},         {0x0041, -5, ' ', "abc|x"},
        {0x01C1, 5, '.', "..abc|x"}, // an adjustment field of several bits is right adjustment
        {0x0201, 0, '.', "abc|x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Record([&](Writer& w) {
                      w.SetFlags(c.flags).SetFill(c.fill).SetWidth(c.width).WriteCString("abc");
                      w.WriteCString("|").WriteCString("x"); // the width was used up by the first write
                  }),
                  c.expected)
            << "flags " << std::hex << c.flags << std::dec << ", width " << c.width;
    }
}

TEST(TraceWriter, Numbers) {
    constexpr std::uint32_t kDec = 0x0201, kHex = 0x0800, kOct = 0x0400, kShowBase = 0x0008;
    constexpr std::uint32_t kLeft = 0x0040, kInternal = 0x0100;
    struct Case {
        std::uint32_t flags;
        int width;
        bool isSigned;
        // 64 bits wide so that one column can hold both INT32_MIN and 0xFFFFFFFF; the value is
        // narrowed to 32 bits just before the call.
        std::int64_t value;
        const char* expected;
    };
    // Hexadecimal and octal print the 32-bit pattern, so a signed -5 is 2^32 - 5, or fffffffb;
    // only decimal shows a minus sign. The base prefix is "0x" or "0", and decimal has none.
    // Internal adjustment puts the fill between prefix or sign and digits: "0x" and "ff" take 4 of
    // 8 places, so four spaces go between them. INT32_MIN needs care in decimal, since its
    // magnitude does not fit a signed 32-bit integer.
    const Case cases[] = {
        {kDec, 0, true, -5, "-5"},
        {kHex, 0, true, -5, "fffffffb"},
        {kOct, 0, true, -5, "37777777773"},
        {kDec, 0, true, 0, "0"},
        {kHex, 0, true, 0, "0"},
        {kOct, 0, true, 0, "0"},
        {kDec, 0, false, 0, "0"},
        {kShowBase | kHex, 0, true, 255, "0xff"},
        {kShowBase | kOct, 0, true, 8, "010"},
        {kShowBase | kDec, 0, true, 8, "8"},
        {kShowBase | kDec, 0, true, -8, "-8"},
        {kShowBase | kHex, 0, true, -1, "0xffffffff"},
        {kDec, 0, true, INT32_MIN, "-2147483648"},
        {kDec, 0, true, INT32_MAX, "2147483647"},
        {kHex, 0, true, INT32_MIN, "80000000"},
        {kOct, 0, true, INT32_MIN, "20000000000"},
        {kDec, 0, false, 0xFFFFFFFF, "4294967295"},
        {kHex, 0, false, 0x80000046, "80000046"},
        {kShowBase | kOct, 0, false, 0xFFFFFFFF, "037777777777"},
        {kShowBase | kHex | kInternal, 8, true, 255, "0x    ff"},
        {kShowBase | kHex | kLeft, 8, true, 255, "0xff    "},
        {kShowBase | kHex, 8, true, 255, "    0xff"},
        {kDec | kInternal, 6, true, -42, "-   42"},
        {kHex | kOct, 0, true, 255, "255"}, // a base field of several bits is decimal
        {0, 0, true, 255, "255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Record([&](Writer& w) {
                      w.SetFlags(c.flags).SetWidth(c.width);
                      if (c.isSigned) {
                          // The signed and unsigned calls differ in decimal only: the same 32 bits
                          // read as -1 in one and as 4294967295 in the other.
                          w.WriteSigned(static_cast<std::int32_t>(c.value));
                      } else {
                          w.WriteUnsigned(static_cast<std::uint32_t>(c.value));
                      }
                  }),
                  c.expected)
            << "flags 0x" << std::hex << c.flags << std::dec << ", width " << c.width << ", value " << c.value;
    }
}

TEST(TraceWriter, HexManipulatorAndFillCharacter) {
    EXPECT_EQ(Record([](Writer& w) {
                  // A new writer starts in decimal. Hex() stays in force for the writes that
                  // follow, unlike the width, so 48879 comes out as beef.
                  w.WriteSigned(-5).WriteCString(" ");
                  w.Hex().WriteSigned(-5).WriteCString(" ").WriteUnsigned(48879);
              }),
              "-5 fffffffb beef");
    // The "%08x" form of the factory's record: fill '0', width 8, hexadecimal.
    EXPECT_EQ(Record([](Writer& w) { w.Hex().SetFill('0').SetWidth(8).WriteUnsigned(0x46); }), "00000046");
    // Hex clears octal as well.
    EXPECT_EQ(Record([](Writer& w) { w.SetFlags(0x0400).Hex().WriteUnsigned(255); }), "ff");
}

TEST(TraceWriter, Texts) {
    EXPECT_EQ(Record([](Writer& w) { w.WriteCString(nullptr); }), "(null)");
    // The cast selects the pointer form, because WriteWideString also accepts a string object.
    EXPECT_EQ(Record([](Writer& w) { w.WriteWideString(static_cast<const char16_t*>(nullptr)); }), "(null)");
    EXPECT_EQ(Record([](Writer& w) { w.WriteCString(""); }), "");
    EXPECT_EQ(Record([](Writer& w) { w.WriteText("pre", 3, "text", 4); }), "pretext");
    // The first text acts as a prefix. Internal adjustment puts the two missing places (9 - 3 - 4)
    // between it and the body.
    EXPECT_EQ(Record([](Writer& w) { w.SetFlags(0x0100).SetWidth(9).WriteText("pre", 3, "text", 4); }), "pre  text");
}

// Characters outside the runtime's default encoding become "?"; a surrogate pair is one character.
TEST(TraceWriter, WideTexts) {
    struct Case {
        std::u16string text;
        std::string expected;
    };
    // U+00E9 fits in one byte and is kept as E9, while the euro sign becomes "?". A surrogate
    // without its partner gives one "?" and does not swallow the unit after it. The explicit
    // length 3 in the last row keeps the text after the zero, which a plain literal would lose.
    const Case cases[] = {
        {u"plain", "plain"},
        {u"caf\u00e9", "caf\xe9"},
        {u"a\u20acb", "a?b"},
        {u"a\U0001F600b", "a?b"},
        {std::u16string{u'a', char16_t(0xD800), u'b'}, "a?b"},
        {std::u16string{u'a', char16_t(0xDC00)}, "a?"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // Built from a pointer range, so the length comes from the source and an embedded zero is
        // part of the text.
        const oru::string16_t text(c.text.data(), c.text.data() + c.text.size());
        EXPECT_EQ(Record([&](Writer& w) { w.WriteWideString(text); }), c.expected);
    }
    // Zero-terminated form stops at the terminator.
    EXPECT_EQ(Record([](Writer& w) { w.WriteWideString(u"stop\0here"); }), "stop");
}

// The width counts the 16-bit units of the source, not the bytes written.
TEST(TraceWriter, WideTextWidthCountsUnits) {
    const oru::string16_t pair(u"\U0001F600"); // two units, one "?"
    // The pair counts as two of the four places, so two spaces are added and the result is only
    // three bytes long.
    EXPECT_EQ(Record([&](Writer& w) { w.SetWidth(4).WriteWideString(pair); }), "  ?");
    EXPECT_EQ(Record([&](Writer& w) { w.SetFlags(0x0041).SetWidth(4).SetFill('.').WriteWideString(pair); }), "?..");
    // Text without a prefix gets the internal fill in front, as "abc" does in the width table.
    EXPECT_EQ(Record([&](Writer& w) { w.SetFlags(0x0101).SetWidth(3).WriteWideString(u"ab"); }), " ab");
    // The first text uses up the width, so "c" follows without padding.
    EXPECT_EQ(Record([&](Writer& w) { w.SetWidth(3).WriteWideString(u"ab").WriteWideString(u"c"); }), " abc");
}

} // namespace
