// The arena: aligned memory from its own buffer first, then from the process heap; a framework string can keep
// its buffer in it.
#include "engine/scratch_arena.h"

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using cf::helpers::ScratchArena;

TEST(ScratchArena, AlignsEachBlock) {
    ScratchArena arena;
    for (const std::size_t align : {1u, 2u, 4u, 8u, 16u}) {
        arena.Allocate(1, 1);
        void* block = arena.Allocate(24, align);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % align, 0u) << align;
        std::memset(block, 0xAB, 24);
    }
    EXPECT_EQ(arena.HeapBlocks(), 0u);
}

TEST(ScratchArena, TakesHeapBlocksOnlyWhenItsBufferIsFull) {
    ScratchArena arena;
    char* first = arena.AllocateText(ScratchArena::kInlineBytes - 16);
    std::memset(first, 1, ScratchArena::kInlineBytes - 16);
    EXPECT_EQ(arena.HeapBlocks(), 0u);
    char* second = arena.AllocateText(64);
    std::memset(second, 2, 64);
    EXPECT_EQ(arena.HeapBlocks(), 1u);
    // A block larger than any before gets a heap block of its own size.
    char* large = arena.AllocateText(100000);
    std::memset(large, 3, 100000);
    EXPECT_EQ(arena.HeapBlocks(), 2u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(second[63], 2);
}

TEST(ScratchArena, FreeGivesBackOnlyTheLatestBlock) {
    ScratchArena arena;
    void* a = arena.Alloc(32);
    void* b = arena.Alloc(32);
    arena.Free(a); // not the latest: stays taken
    EXPECT_NE(arena.Alloc(32), a);
    void* c = arena.Alloc(32);
    arena.Free(c);
    EXPECT_EQ(arena.Alloc(32), c);
    EXPECT_NE(b, nullptr);
}

TEST(ScratchArena, HoldsFrameworkStringBuffers) {
    ScratchArena arena;
    {
        oru::string16_t text(&arena);
        for (int i = 0; i < 3000; ++i)
            text.push_back(static_cast<char16_t>(u'a' + i % 26));
        EXPECT_EQ(text.allocator(), &arena);
        EXPECT_EQ(text.size(), 3000u);
        EXPECT_EQ(text[2999], u'a' + 2999 % 26);
    }
    EXPECT_GT(arena.HeapBlocks(), 0u);
    void* object = nullptr;
    EXPECT_EQ(arena.QueryInterface(IAllocator::kIid, &object), 0);
    EXPECT_EQ(object, static_cast<IAllocator*>(&arena));
    EXPECT_EQ(arena.QueryInterface(0x12345678u, &object), oru::rc::kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(arena.Realloc(nullptr, 8), nullptr);
}

} // namespace
