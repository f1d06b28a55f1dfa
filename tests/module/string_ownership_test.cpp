// Copies, assignments, moves and swaps of framework strings: which buffer and which allocator each side ends with.
#include "support/fake_allocator.h"
#include "support/text.h"

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using module_test::FakeAllocator;
using module_test::Std;

// 36 units against an inline capacity of 15, and 23 wide units against 7, so strings built from
// these texts need a heap block.
constexpr char kLong[] = "a text longer than the inline buffer";
constexpr char16_t kLongWide[] = u"longer than seven units";

// The inline buffer is part of the string object, so data() points into the object's own bytes
// exactly when the text is held inline.
bool OnInline(const oru::string8_t& s) {
    const auto* self = reinterpret_cast<const char*>(&s);
    return s.data() >= self && s.data() < self + sizeof s;
}

TEST(StringCopy, TakesTheSourcesAllocator) {
    FakeAllocator a;
    const oru::string8_t source(kLong, &a);
    const oru::string8_t copy(source);
    EXPECT_EQ(copy.allocator(), &a);
    // One reference for the source and one for the copy. Each string returns its own, and the
    // allocator's destructor checks that none is left.
    EXPECT_EQ(a.References(), 2);
    EXPECT_EQ(Std(copy), kLong);
    EXPECT_NE(copy.data(), source.data());
}

TEST(StringAssign, SameAllocatorCopiesIntoTheExistingBuffer) {
    FakeAllocator a;
    oru::string8_t target(kLong, &a);
    const char* buffer = target.data();
    const std::uint32_t capacity = target.capacity();
    const oru::string8_t source("short", &a);
    target = source;
    EXPECT_EQ(Std(target), "short");
    EXPECT_EQ(target.data(), buffer) << "a buffer large enough is kept";
    EXPECT_EQ(target.capacity(), capacity);
    // "short" fits inline in the source, so the single live block is the one target has had from
    // the start.
    EXPECT_EQ(a.LiveBlocks(), 1u);
}

TEST(StringAssign, OtherAllocatorMakesTheTargetUseIt) {
    FakeAllocator a;
    FakeAllocator b;
    {
        oru::string8_t target(kLong, &a);
        const oru::string8_t source("from b, also longer than fifteen", &b);
        target = source;
        EXPECT_EQ(target.allocator(), &b);
        EXPECT_EQ(Std(target), "from b, also longer than fifteen");
        EXPECT_EQ(a.LiveBlocks(), 0u) << "the old buffer went back to its own allocator";
        EXPECT_EQ(a.References(), 0);
        // Source and target each hold a block from b, because the 32 units do not fit inline and
        // assignment copies the text instead of sharing it.
        EXPECT_EQ(b.LiveBlocks(), 2u);
        EXPECT_EQ(b.References(), 2);

        // And to no allocator at all: the process heap.
        const oru::string16_t plain(kLongWide);
        oru::string16_t hosted(u"x", &b);
        hosted = plain;
        // The target takes over even a null allocator, so hosted gives up its reference to b and
        // its 23 units come from the process heap.
        EXPECT_EQ(hosted.allocator(), nullptr);
        EXPECT_EQ(Std(hosted), kLongWide);
    }
    EXPECT_EQ(b.References(), 0);
}

TEST(StringAssign, ItselfChangesNothing) {
    FakeAllocator a;
    oru::string8_t s(kLong, &a);
    const char* buffer = s.data();
    const oru::string8_t& alias = s;
    s = alias;
    EXPECT_EQ(Std(s), kLong);
    EXPECT_EQ(s.data(), buffer);
    // The one call is the construction. An assignment that released the old buffer before copying
    // would destroy its own source here.
    EXPECT_EQ(a.Calls(), 1u);
}

TEST(StringAssign, TextKeepsAllocatorAndBuffer) {
    FakeAllocator a;
    oru::string8_t s(kLong, &a);
    const char* buffer = s.data();
    s = "tiny";
    EXPECT_EQ(Std(s), "tiny");
    EXPECT_EQ(s.data(), buffer);
    // A null pointer assigns the empty text. The cast gives the argument the type of a text
    // pointer, and the buffer must still hold a terminator.
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data()[0], '\0');
    s = "a much longer text than the one before, which needs more room";
    EXPECT_EQ(s.allocator(), &a);
    EXPECT_EQ(Std(s), "a much longer text than the one before, which needs more room");
    // The longer text needed a new block, and the count of one shows that the old one was freed.
    EXPECT_EQ(a.LiveBlocks(), 1u);

    oru::string16_t w(&a);
    const char16_t range[] = u"0123456789";
    // Units 2 to 8 are seven, exactly the inline capacity: the terminator has room beyond it, and
    // the capacity stays 7.
    w.assign(range + 2, range + 9);
    EXPECT_EQ(Std(w), u"2345678");
    EXPECT_EQ(w.capacity(), 7u);
}

// Only the buffer pointer moves to the taker. The giver returns to its inline buffer with capacity
// 15 and keeps its reference to the allocator, so it remains a usable empty string.
TEST(StringMove, HeapBufferChangesHandsAndTheGiverIsEmptyInline) {
    FakeAllocator a;
    oru::string8_t giver(kLong, &a);
    const char* buffer = giver.data();
    const oru::string8_t taker(std::move(giver));
    EXPECT_EQ(taker.data(), buffer);
    EXPECT_EQ(Std(taker), kLong);
    EXPECT_EQ(taker.allocator(), &a);
    EXPECT_EQ(a.References(), 2) << "each string holds its own reference";
    EXPECT_EQ(a.Calls(), 1u) << "nothing allocated by the move";
    EXPECT_TRUE(giver.empty()); // NOLINT(bugprone-use-after-move): the giver is left empty on purpose
    EXPECT_TRUE(OnInline(giver));
    EXPECT_EQ(giver.capacity(), 15u);
    EXPECT_EQ(giver.data()[0], '\0');
}

// An inline buffer lies inside its own object and cannot be handed over, so the taker needs its
// own copy of the units and the giver is emptied separately.
TEST(StringMove, InlineUnitsAreCopied) {
    oru::string16_t giver(u"abc");
    const oru::string16_t taker(std::move(giver));
    EXPECT_EQ(Std(taker), u"abc");
    EXPECT_NE(taker.data(), giver.data()); // NOLINT(bugprone-use-after-move): the giver is left empty on purpose
    EXPECT_TRUE(giver.empty());
    EXPECT_EQ(giver.data()[0], u'\0');
}

TEST(StringMove, AssignmentHandsTheBufferOverWithItsAllocator) {
    FakeAllocator a;
    FakeAllocator b;
    oru::string8_t target("target's own long text", &a);
    oru::string8_t source(kLong, &b);
    const char* buffer = source.data();
    // The target first has to free its 22-unit text through a, and only then may its allocator
    // become b. Freeing that block through b would be reported by the fake allocator.
    target = std::move(source);
    EXPECT_EQ(target.data(), buffer);
    EXPECT_EQ(target.allocator(), &b);
    EXPECT_EQ(a.LiveBlocks(), 0u);
    EXPECT_EQ(Std(target), kLong);
}

// A string on its inline buffer keeps that buffer and receives the other's units in it.
TEST(StringSwap, InlineAndHeapBuffers) {
    FakeAllocator a;
    FakeAllocator b;
    struct Case {
        const char* left;
        const char* right;
    };
    // The pairs cover inline with inline, inline with heap in both directions, heap with heap, and
    // an empty string with a heap one.
    const Case cases[] = {
        {"short", "other"}, {"short", kLong}, {kLong, "short"}, {kLong, "another long text of more than 15 bytes"},
        {"", kLong},
    };
    for (const Case& c : cases) {
        oru::string8_t left(c.left, &a);
        oru::string8_t right(c.right, &b);
        const bool leftInline = OnInline(left);
        const bool rightInline = OnInline(right);
        // Heap addresses and capacities are noted before the swap, because afterwards each side is
        // compared with what the other one had.
        const char* leftHeap = leftInline ? nullptr : left.data();
        const char* rightHeap = rightInline ? nullptr : right.data();
        const std::uint32_t leftCapacity = left.capacity();
        const std::uint32_t rightCapacity = right.capacity();

        left.swap(right);
        EXPECT_EQ(Std(left), c.right);
        EXPECT_EQ(Std(right), c.left);
        EXPECT_EQ(left.allocator(), &b);
        EXPECT_EQ(right.allocator(), &a);
        EXPECT_EQ(left.capacity(), rightCapacity);
        EXPECT_EQ(right.capacity(), leftCapacity);
        // Where the left text ends depends on where the right one was: an inline text lands in the
        // left object's own buffer, a heap text keeps its address.
        if (rightInline) {
            EXPECT_TRUE(OnInline(left)) << c.left << " <-> " << c.right;
        } else {
            EXPECT_EQ(left.data(), rightHeap);
        }
        if (leftInline) {
            EXPECT_TRUE(OnInline(right)) << c.left << " <-> " << c.right;
        } else {
            EXPECT_EQ(right.data(), leftHeap);
        }
    }
    // The swapped strings are destroyed in each pass, so every block must have gone back to the
    // allocator that handed it out.
    EXPECT_EQ(a.LiveBlocks(), 0u);
    EXPECT_EQ(b.LiveBlocks(), 0u);
}

TEST(StringConcatenate, ResultHasTheLeftOperandsAllocator) {
    FakeAllocator a;
    const oru::string8_t left("Failed: ", &a);
    // 8 + 24 = 32 units do not fit inline, so the result needs a block from a. Adding a null
    // pointer appends nothing.
    const oru::string8_t joined = left + "some text of some length";
    EXPECT_EQ(Std(joined), "Failed: some text of some length");
    EXPECT_EQ(joined.allocator(), &a);
    EXPECT_EQ(Std(left + nullptr), "Failed: ");
}

TEST(StringConstruct, NullEmptyAndRanges) {
    const oru::string8_t fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    const char bytes[] = {'a', '\0', 'b'};
    // The range gives the length, so the zero in the middle counts as a unit and the array needs
    // no terminator.
    const oru::string8_t withZero(bytes, bytes + 3);
    EXPECT_EQ(withZero.size(), 3u);
    EXPECT_EQ(Std(withZero), std::string(bytes, 3));
    const char16_t* const x = u"x";
    const oru::string16_t emptyRange(x, x);
    EXPECT_TRUE(emptyRange.empty());
    // 0xD800 is a high surrogate without its partner, which is invalid UTF-16; it must come back
    // unchanged.
    const char16_t lone[] = {0xD800, u'a'};
    EXPECT_EQ(Std(oru::string16_t(lone, lone + 2)), std::u16string(lone, 2)) << "units are stored uninterpreted";
}

} // namespace
