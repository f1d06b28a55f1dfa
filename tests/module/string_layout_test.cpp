// The framework string's fields as the host sees them, its growth rule and where its memory comes from.
#include "support/fake_allocator.h"
#include "support/process_heap.h"
#include "support/text.h"

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using module_test::FakeAllocator;
using module_test::ProcessHeapBlockSize;
using module_test::Std;

// The fields read from the object's bytes at the offsets the host uses.
struct Fields {
    const void* data;
    std::uint32_t size;
    std::uint32_t capacity;
    const void* allocator;
    const void* inlineBuffer;
};

// Reads the fields by offset: with 8-byte pointers data is at 0, size at 8, capacity at 12, the
// allocator at 16 and the inline buffer at 24; with 4-byte pointers at 0, 4, 8, 12 and 16. The
// pointers in the result are good as long as `s` lives and doesn't grow.
template <class S> Fields Peek(const S& s) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
    Fields f{};
    std::memcpy(&f.data, bytes, sizeof(void*));
    std::memcpy(&f.size, bytes + sizeof(void*), 4);
    std::memcpy(&f.capacity, bytes + sizeof(void*) + 4, 4);
    std::memcpy(&f.allocator, bytes + sizeof(void*) + 8, sizeof(void*));
    f.inlineBuffer = bytes + 2 * sizeof(void*) + 8;
    return f;
}

TEST(StringLayout, FieldsSitWhereTheHostReadsThem) {
    // The inline buffer takes 16 bytes: 24 + 16 = 40 or 16 + 16 = 32. That is room for 15 chars or
    // 7 wide units, each with a terminator.
    EXPECT_EQ(sizeof(oru::string8_t), sizeof(void*) == 8 ? 40u : 32u);
    EXPECT_EQ(sizeof(oru::string16_t), sizeof(oru::string8_t));

    FakeAllocator allocator;
    {
        oru::string8_t s(&allocator);
        Fields f = Peek(s);
        EXPECT_EQ(f.data, f.inlineBuffer);
        EXPECT_EQ(f.size, 0u);
        EXPECT_EQ(f.capacity, 15u);
        EXPECT_EQ(f.allocator, static_cast<IAllocator*>(&allocator));
        EXPECT_EQ(*static_cast<const char*>(f.inlineBuffer), '\0');

        // One byte more than fits inline, so the text moves to a block: max(2 * 15, 0 + 16) = 30,
        // plus one byte for the terminator.
        s.append("0123456789abcdef", 16);
        f = Peek(s);
        EXPECT_EQ(f.data, s.data());
        EXPECT_NE(f.data, f.inlineBuffer);
        EXPECT_EQ(f.size, 16u);
        EXPECT_EQ(f.capacity, 30u);
        EXPECT_EQ(allocator.BlockSize(f.data), 31u);
    }
    oru::string16_t wide(u"abc");
    const Fields f = Peek(wide);
    EXPECT_EQ(f.data, f.inlineBuffer);
    EXPECT_EQ(f.size, 3u);
    EXPECT_EQ(f.capacity, 7u);
    EXPECT_EQ(f.allocator, nullptr);
    // Four units of two bytes each make the 8 bytes compared.
    EXPECT_EQ(std::memcmp(f.inlineBuffer, u"abc", 8), 0) << "three units and the terminator inline";
}

// New capacity = max(2 * capacity, size + n): one append of `units` into an empty string.
TEST(StringGrowth, OneAppendIntoAnEmptyString) {
    struct Case {
        std::uint32_t units;
        std::uint32_t capacity8;
        std::uint32_t capacity16;
    };
    // Eight units stay inline as bytes, but wide they need max(14, 8) = 14. From 31 on the
    // requested size exceeds twice either inline capacity and is taken exactly.
    const Case cases[] = {
        {0, 15, 7},   {7, 15, 7},   {8, 15, 14},  {14, 15, 14}, {15, 15, 15},
        {16, 30, 16}, {30, 30, 30}, {31, 31, 31}, {40, 40, 40},
    };
    FakeAllocator allocator;
    for (const Case& c : cases) {
        const std::string narrow(c.units, 'x');
        oru::string8_t s8(&allocator);
        s8.append(narrow.data(), narrow.size());
        EXPECT_EQ(s8.capacity(), c.capacity8) << c.units << " bytes";
        EXPECT_EQ(Std(s8), narrow);
        EXPECT_EQ(s8.data()[s8.size()], '\0');

        const std::u16string wide(c.units, u'x');
        oru::string16_t s16(&allocator);
        s16.append(wide.data(), wide.size());
        EXPECT_EQ(s16.capacity(), c.capacity16) << c.units << " units";
        EXPECT_EQ(Std(s16), wide);
        EXPECT_EQ(s16.data()[s16.size()], u'\0');
        // Up to 7 wide units there is no block to ask about. Block sizes are in bytes, so capacity
        // 14 means (14 + 1) * 2 = 30.
        if (c.capacity16 > 7) {
            EXPECT_EQ(allocator.BlockSize(s16.data()), (c.capacity16 + 1) * 2);
        }
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(StringGrowth, AppendingOneByteAtATimeDoublesAndFreesTheOldBlock) {
    FakeAllocator allocator;
    oru::string8_t s(&allocator);
    std::string expected;
    std::uint32_t capacity = 15;
    for (int i = 0; i < 200; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        s.push_back(c);
        expected += c;
        // One byte more than the capacity is less than its double, so doubling wins each time.
        if (expected.size() > capacity) capacity *= 2;
        ASSERT_EQ(s.capacity(), capacity) << "after " << expected.size() << " bytes";
        // At most one block may be alive after a step: growing has to free the old one, and inline
        // text has none.
        ASSERT_EQ(allocator.LiveBlocks(), capacity > 15 ? 1u : 0u);
    }
    EXPECT_EQ(Std(s), expected);
    // The allocations happen at bytes 16, 31, 61 and 121; capacity 240 then holds all 200.
    EXPECT_EQ(allocator.Calls(), 4u) << "15 -> 30 -> 60 -> 120 -> 240";
}

TEST(StringGrowth, ReserveExtraKeepsUnitsAndSize) {
    oru::string8_t s("abc");
    s.reserve_extra(12);
    EXPECT_EQ(s.capacity(), 15u) << "12 more still fit inline";
    // 3 + 13 = 16 exceeds 15, so the growth rule applies and gives max(30, 16) = 30.
    s.reserve_extra(13);
    EXPECT_EQ(s.capacity(), 30u);
    EXPECT_EQ(Std(s), "abc");
    EXPECT_EQ(s.data()[3], '\0');
    s.reserve_extra(0);
    EXPECT_EQ(s.capacity(), 30u);

    oru::string16_t w(u"ab");
    w.resize(9);
    EXPECT_EQ(w.capacity(), 14u);
    // The length is given because the literal contains zeros; without it the expected string would
    // end after "ab".
    EXPECT_EQ(Std(w), std::u16string(u"ab\0\0\0\0\0\0\0", 9)) << "zero-filled";
    w.resize(1);
    EXPECT_EQ(Std(w), u"a");
    EXPECT_EQ(w.capacity(), 14u) << "capacity only grows";
}

// The units may lie in the string itself; the old buffer goes only after they were copied.
TEST(StringGrowth, AppendingItsOwnUnits) {
    FakeAllocator allocator;
    oru::string8_t s("0123456789", &allocator);
    // 10 + 10 = 20 exceeds 15, so the source lies in the inline buffer that is being left.
    s.append(s.data(), s.size()); // inline -> heap
    EXPECT_EQ(Std(s), "01234567890123456789");
    s.append(s.data() + 5, 10); // heap -> larger heap (20 + 10 > 30? no: fits)
    EXPECT_EQ(Std(s), "01234567890123456789"
                      "5678901234");
    s.append(s.data(), s.size()); // 30 + 30 > 30: grows
    EXPECT_EQ(Std(s), "012345678901234567895678901234012345678901234567895678901234");
    // max(2 * 30, 30 + 30) = 60, and the block of 30 must have been freed after the copy.
    EXPECT_EQ(s.capacity(), 60u);
    EXPECT_EQ(allocator.LiveBlocks(), 1u);

    oru::string16_t w(u"abcdef");
    w.append(w.data() + 1, 4); // inline, 6 + 4 > 7: grows from the inline buffer
    EXPECT_EQ(Std(w), u"abcdefbcde");
}

TEST(StringMemory, WithoutAllocatorTheProcessHeap) {
    oru::string8_t s("0123456789abcdefghij"); // 20 bytes: capacity 30
    EXPECT_EQ(s.allocator(), nullptr);
    EXPECT_EQ(ProcessHeapBlockSize(s.data()), 31u);

    oru::string16_t w(u"0123456789"); // 10 units: capacity 14
    // (14 + 1) units of two bytes.
    EXPECT_EQ(ProcessHeapBlockSize(w.data()), 30u);

    FakeAllocator allocator;
    oru::string8_t hosted("0123456789abcdefghij", &allocator);
    EXPECT_EQ(allocator.BlockSize(hosted.data()), 31u);
    EXPECT_EQ(ProcessHeapBlockSize(hosted.data()), 0u) << "an allocator's string never uses the process heap";
}

TEST(StringMemory, DestructionFreesTheBlockThenDropsTheAllocator) {
    FakeAllocator allocator;
    {
        oru::string8_t s("a text longer than fifteen bytes", &allocator);
        // The copy takes over the allocator and holds its own reference to it, but has a block of
        // its own.
        const oru::string8_t copy(s);
        EXPECT_EQ(allocator.References(), 2);
        EXPECT_EQ(allocator.LiveBlocks(), 2u);
    }
    // The order matters because freeing the block goes through the allocator: giving up the
    // reference first could end the allocator's life too early. Here both counts must be back at
    // zero.
    EXPECT_EQ(allocator.References(), 0);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
