// Erasing, the length limits and allocation failures of framework strings: the exceptions and messages, and the
// string left exactly as it was.
#include "support/fake_allocator.h"
#include "support/process_heap.h"
#include "support/text.h"

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using module_test::FakeAllocator;
using module_test::Std;

// The count is clamped to what follows the position: at position 2 four units remain, so counts 4,
// 5 and 0xFFFFFFFF each leave "ab". A position equal to the size, 6, is valid and erases nothing.
// For position 2 and count 0xFFFFFFFF a 32-bit position + count wraps to 1, so a clamp built on
// that sum would fail here.
TEST(StringErase, EdgeCases) {
    struct Case {
        std::uint32_t position;
        std::uint32_t count;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, "abcdef"}, {3, 0, "abcdef"},    {6, 0, "abcdef"}, {6, 1, "abcdef"}, {6, 0xFFFFFFFF, "abcdef"},
        {2, 2, "abef"},   {2, 3, "abf"},       {2, 4, "ab"},     {2, 5, "ab"},     {2, 0xFFFFFFFF, "ab"},
        {0, 6, ""},       {0, 0xFFFFFFFF, ""}, {5, 1, "abcde"},  {0, 1, "bcdef"},
    };
    for (const Case& c : cases) {
        oru::string8_t s("abcdef");
        s.erase_impl(c.position, c.count);
        EXPECT_EQ(Std(s), c.expected) << "erase_impl(" << c.position << ", " << c.count << ")";
        EXPECT_EQ(s.data()[s.size()], '\0');
    }
}

// The size is 6, so 7 is the first invalid position. Count 0 must throw as well: the position is
// checked even when nothing would be erased.
TEST(StringErase, PositionBeyondTheSizeIsOutOfRange) {
    for (const std::uint32_t count : {0u, 1u, 0xFFFFFFFFu}) {
        oru::string8_t s("abcdef");
        try {
            s.erase_impl(7, count);
            ADD_FAILURE() << "no exception for count " << count;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "oru::basic_string_t::erase_impl");
        }
        EXPECT_EQ(Std(s), "abcdef");
    }
}

// A snapshot of everything the string holds, to show that a failed operation left it alone.
template <class S> struct Snapshot {
    explicit Snapshot(const S& s) : text(Std(s)), data(s.data()), capacity(s.capacity()), allocator(s.allocator()) {}
    // Compares member by member, and data as an address: the same text moved to another buffer
    // counts as a change.
    bool operator==(const Snapshot&) const = default;
    decltype(Std(std::declval<const S&>())) text;
    const typename S::value_type* data;
    std::uint32_t capacity;
    IAllocator* allocator;
};

// Runs the operation, which must throw E with exactly this message, then compares the string with
// the snapshot taken before. The handler for E comes before the one for std::exception, its base,
// which would otherwise catch it first. Callers name both S and E, which lets a lambda convert to
// the std::function parameter.
template <class S, class E>
void ExpectFailure(S& s, const std::function<void(S&)>& operation, const char* message, const char* what) {
    const Snapshot<S> before(s);
    try {
        operation(s);
        ADD_FAILURE() << what << ": no exception";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": unexpected exception " << e.what();
    }
    EXPECT_TRUE(Snapshot<S>(s) == before) << what << ": the string changed";
}

// Needing n more units fails when n >= limit - size (0xFFFFFFFE for 8 bits); one unit less passes the check and
// fails only when the (huge) block cannot be had.
TEST(StringLimits, EightBitLengthErrorsAndTheLargestRequest) {
    FakeAllocator allocator;
    // Requests above 1,048,576 bytes get null without reaching malloc, while the small block of
    // the heap text is still granted.
    allocator.FailAbove(1 << 20);
    for (const char* text : {"abc", "a heap string of more than fifteen bytes"}) {
        oru::string8_t s(text, &allocator);
        // For "abc" over is 0xFFFFFFFB and most is 0xFFFFFFFA, for final sizes of 0xFFFFFFFE and
        // 0xFFFFFFFD.
        const std::uint32_t over = 0xFFFFFFFEu - s.size();
        const std::uint32_t most = over - 1;
        const char* any = s.data(); // never read: the checks come first
        using S = oru::string8_t;
        const char* reserve = "oru::basic_string_t::reserve_extra()";
        const char* extraAt = "oru::basic_string_t::resize_extra_at";
        ExpectFailure<S, std::length_error>(
            s, [&](S& t) { t.append(any, over); }, reserve, "append");
        ExpectFailure<S, std::length_error>(
            s, [&](S& t) { t.reserve_extra(over); }, reserve, "reserve_extra");
        ExpectFailure<S, std::length_error>(
            s, [&](S& t) { t.resize(std::size_t{t.size()} + over); }, reserve, "resize");
        // assign replaces the text, so the current size does not count: the boundary is the same
        // 0xFFFFFFFE for both texts.
        ExpectFailure<S, std::length_error>(
            s, [&](S& t) { t.assign(any, 0xFFFFFFFEu); }, reserve, "assign");
        ExpectFailure<S, std::length_error>(
            s, [&](S& t) { t.resize_extra_at(1, 1, over); }, extraAt, "resize_extra_at");

        ExpectFailure<S, std::bad_alloc>(
            s, [&](S& t) { t.append(any, most); }, "bad allocation", "append");
        ExpectFailure<S, std::bad_alloc>(
            s, [&](S& t) { t.reserve_extra(most); }, "bad allocation", "reserve_extra");
        ExpectFailure<S, std::bad_alloc>(
            s, [&](S& t) { t.assign(any, 0xFFFFFFFDu); }, "bad allocation", "assign");
        ExpectFailure<S, std::bad_alloc>(
            s, [&](S& t) { t.resize_extra_at(1, 1, most); }, "bad allocation", "resize_extra_at");
    }
    // Each pass destroys its string, so a block still live here would be one that a failed
    // operation left behind.
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(StringLimits, SixteenBitLengthErrorsAndTheLargestRequest) {
    FakeAllocator allocator;
    allocator.FailAbove(1 << 20);
    oru::string16_t s(u"abc", &allocator);
    // The limit is about half the 8-bit one because a unit takes two bytes. With three units held,
    // over is 0x7FFFFFFC.
    const std::uint32_t over = 0x7FFFFFFFu - s.size();
    const char16_t* any = s.data();
    using S = oru::string16_t;
    ExpectFailure<S, std::length_error>(
        s, [&](S& t) { t.append(any, over); }, "oru::basic_string_t::reserve_extra()", "append");
    ExpectFailure<S, std::length_error>(
        s, [&](S& t) { t.resize(std::size_t{t.size()} + over); }, "oru::basic_string_t::reserve_extra()", "resize");
    ExpectFailure<S, std::length_error>(
        s, [&](S& t) { t.resize_extra_at(0, over); }, "oru::basic_string_t::resize_extra_at", "resize_extra_at");
    // The largest possible size, 0x7FFFFFFE units, is a block of 0xFFFFFFFE bytes: asked for, and refused here.
    ExpectFailure<S, std::bad_alloc>(
        s, [&](S& t) { t.append(any, over - 1); }, "bad allocation", "append");
}

TEST(StringAllocationFailure, BadAllocLeavesTheStringAlone) {
    FakeAllocator allocator;
    oru::string8_t inlineText("abc", &allocator);
    oru::string8_t heapText("a heap string of more than fifteen bytes", &allocator);
    oru::string16_t wide(u"abc", &allocator);
    // The strings are built first because heapText needs a block of its own; from here on each
    // request returns null.
    allocator.FailAll();
    const char more[] = "twenty-five more bytes...";
    using S8 = oru::string8_t;
    // Each operation has to outgrow both strings: the 25 units make 28 or 65, and the assigned
    // text has 49 against the 40 of heapText.
    for (S8* s : {&inlineText, &heapText}) {
        ExpectFailure<S8, std::bad_alloc>(
            *s, [&](S8& t) { t.append(more, 25); }, "bad allocation", "append");
        ExpectFailure<S8, std::bad_alloc>(
            *s, [&](S8& t) { t.resize(100); }, "bad allocation", "resize");
        ExpectFailure<S8, std::bad_alloc>(
            *s, [&](S8& t) { t = "an assigned text longer than both of them, surely"; }, "bad allocation", "assign");
        // The refusal has to come before any unit is shifted to open the gap, or the snapshot
        // would differ.
        ExpectFailure<S8, std::bad_alloc>(
            *s, [&](S8& t) { t.insert(t.begin(), more, more + 25); }, "bad allocation", "insert");
    }
    using S16 = oru::string16_t;
    ExpectFailure<S16, std::bad_alloc>(
        wide, [&](S16& t) { t.append(u"0123456789", 10); }, "bad allocation", "append");
    // The copy needs a block from heapText's allocator. A constructor that throws must also give
    // back its reference, since the allocator's destructor expects a count of 0.
    EXPECT_THROW(S8 copy(heapText), std::bad_alloc);
    allocator.FailAll(false);
    // The one live block is heapText's own; the refused requests added none.
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
}

TEST(StringAllocationFailure, ProcessHeapRefusalIsBadAllocToo) {
    if (!module_test::kCanFailProcessHeap) GTEST_SKIP() << "the process heap of this target cannot be failed";
    oru::string8_t s("abc");
    // 3 + 13 = 16 units is one more than the inline 15, which forces the growth. Only this exact
    // size is refused, so a different growth rule needs a different number here. Declared after s,
    // the refusal ends before s is destroyed.
    const module_test::FailProcessHeapSize refuse(31); // 16 bytes: capacity 30, a block of 31
    using S = oru::string8_t;
    ExpectFailure<S, std::bad_alloc>(
        s, [](S& t) { t.append("0123456789abc", 13); }, "bad allocation", "append");
}

} // namespace
