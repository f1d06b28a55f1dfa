// The composition's own contract beyond the results: failures leave the page as it was, the page is written
// with one allocation of its exact size, and a step without an occurrence changes nothing.
#include "engine/page_composition.h"

#include <oru/basic_string.h>
#include <oru/std_errors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#if !defined(_WIN32)
namespace {
std::atomic<bool> gRefuseHeap{false};
} // namespace
// The process heap of the Linux layer asks this program before each allocation.
extern "C" int oruTestHeapAllocHook(std::size_t /*bytes*/) {
    return gRefuseHeap.load() ? 0 : 1;
}
#endif

namespace {

using cf::helpers::PageComposition;
using cf::helpers::ScratchArena;
using cf::helpers::TokenIndex;

std::string Page(const PageComposition& composition) {
    oru::string8_t page;
    composition.WriteTo(page);
    return std::string(page.data(), page.size());
}

// Counts the blocks a string takes from it.
class CountingAllocator final : public IAllocator {
public:
    std::int32_t ORU_CALL AddRef() override { return 1; }
    std::int32_t ORU_CALL Release() override { return 1; }
    oru::ResultCode ORU_CALL QueryInterface(oru::iid_t, void** object) override {
        *object = nullptr;
        return oru::rc::kNoInterface;
    }
    void* ORU_CALL Alloc(std::uint32_t size) override {
        ++calls;
        return ::operator new(size);
    }
    void* ORU_CALL Realloc(void*, std::uint32_t) override { return nullptr; }
    void ORU_CALL Free(void* memory) override { ::operator delete(memory); }
    int calls = 0;
};

TEST(PageComposition, PageIsWrittenWithOneAllocationOfItsSize) {
    const std::string text = std::string(1000, 't') + "%URLTOREPORT%" + std::string(1000, 't') + "%REASON_INFO%";
    TokenIndex index;
    index.Build(text, {"%URLTOREPORT%", "%REASON_INFO%"});
    ScratchArena arena;
    PageComposition composition(text, index, arena);
    composition.Replace("%URLTOREPORT%", std::string_view("http://example/"));
    composition.Replace("%REASON_INFO%", std::string_view("a reason"));
    CountingAllocator allocator;
    {
        oru::string8_t page(&allocator);
        composition.WriteTo(page);
        EXPECT_EQ(allocator.calls, 1);
        EXPECT_EQ(page.size(), composition.Size());
        EXPECT_EQ(page.size(), 2000u + 15u + 8u);
        EXPECT_EQ(page.capacity(), page.size());
        EXPECT_EQ(page.data()[page.size()], '\0');
    }
    // A page that fits the string's own buffer takes no block at all.
    const std::string shortText = "<%URLTOREPORT%>";
    TokenIndex shortIndex;
    ScratchArena shortArena;
    PageComposition shortComposition(shortText, shortIndex, shortArena);
    shortComposition.Replace("%URLTOREPORT%", std::string_view("u"));
    oru::string8_t page(&allocator);
    shortComposition.WriteTo(page);
    EXPECT_EQ(allocator.calls, 1);
    EXPECT_EQ(std::string(page.data(), page.size()), "<u>");
}

TEST(PageComposition, WritingReplacesEarlierContent) {
    TokenIndex index;
    ScratchArena arena;
    PageComposition composition("abc", index, arena);
    oru::string8_t page("some earlier, longer content");
    composition.WriteTo(page);
    EXPECT_EQ(std::string(page.data(), page.size()), "abc");
}

TEST(PageComposition, StepWithoutOccurrenceKeepsThePieces) {
    const std::string text = "<p>%URLTOREPORT%</p>";
    TokenIndex index;
    index.Build(text, {"%URLTOREPORT%"});
    ScratchArena arena;
    PageComposition composition(text, index, arena);
    composition.Replace("%REASON_INFO%", std::string_view("r"));
    composition.Replace("", std::string_view("r"));
    EXPECT_EQ(composition.Pieces(), 1u);
    composition.Replace("%URLTOREPORT%", std::string_view(""));
    EXPECT_EQ(composition.Pieces(), 2u);
    EXPECT_EQ(Page(composition), "<p></p>");
}

TEST(PageComposition, PageAtTheStringLimitFailsAndStaysAsItWas) {
    TokenIndex index;
    ScratchArena arena;
    PageComposition composition("[x][x]", index, arena);
    // Never read: the step fails on the size it would give before it takes any byte of the value.
    const char byte = 'v';
    const std::string_view huge(&byte, std::size_t{oru::string8_t::kLimit});
    try {
        composition.Replace("x", huge);
        FAIL() << "no length_error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "oru::basic_string_t::reserve_extra()");
    }
    EXPECT_EQ(composition.Size(), 6u);
    EXPECT_EQ(Page(composition), "[x][x]");
}

#if !defined(_WIN32)
TEST(PageComposition, RefusedMemoryFailsTheStepAndLeavesThePage) {
    // Enough occurrences that the step's pieces outgrow the arena's own buffer.
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "<%A%>";
    TokenIndex index;
    index.Build(text, {"%A%"});
    ScratchArena arena;
    PageComposition composition(text, index, arena);
    composition.Replace("%B%", std::string_view("b"));
    gRefuseHeap = true;
    EXPECT_THROW(composition.Replace("%A%", std::string_view("value")), oru::BadAlloc);
    gRefuseHeap = false;
    EXPECT_EQ(composition.Size(), text.size());
    EXPECT_EQ(Page(composition), text);
    composition.Replace("%A%", std::string_view("value"));
    EXPECT_EQ(Page(composition).substr(0, 16), "<value><value><v");
    EXPECT_GT(arena.HeapBlocks(), 0u);
}
#endif

} // namespace
