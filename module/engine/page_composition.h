// One page being composed from a stored template by a sequence of replace-all steps, with the results of
// running each step over the whole page in turn: occurrences are found left to right without overlap in the
// page as the previous step left it, so text inserted by a step is searched by every later step but not by
// its own, and a token that a value or a value's seam with its neighbours spells is replaced too.
//
// The page is kept as a list of pieces (slices of the template and of the values), so a step never moves page
// text: inside template slices it takes the occurrences from the template's token index, and it searches only
// the values and the few bytes around each seam itself. The page is written once, at the end.
#pragma once

#include "engine/scratch_arena.h"
#include "engine/token_index.h"

#include <oru/basic_string.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cf::helpers {

class PageComposition {
public:
    // The page starts as text, which must outlive the composition; index holds the tokens of text (it may
    // hold none of them). Scratch memory comes from arena.
    PageComposition(std::string_view text, const TokenIndex& index, ScratchArena& arena) noexcept;
    PageComposition(const PageComposition&) = delete;
    PageComposition& operator=(const PageComposition&) = delete;

    // Every occurrence of token becomes value; value must stay valid until the page is written. When memory
    // runs out (oru::BadAlloc) or the page would reach the framework string's limit (std::length_error) the
    // page stays as it was.
    void Replace(std::string_view token, std::string_view value);

    // Bytes of the page as it stands.
    std::uint32_t Size() const noexcept { return size_; }
    // Pieces the page is made of (empty pieces are never kept).
    std::uint32_t Pieces() const noexcept { return Current().count; }
    ScratchArena& Arena() const noexcept { return arena_; }

    // The page into page, replacing its content: its buffer grows at most once, to the exact size.
    void WriteTo(oru::string8_t& page) const;

private:
    static constexpr std::uint32_t kValue = 0xFFFFFFFFu;
    static constexpr std::uint32_t kInlinePieces = 32;
    static constexpr std::uint8_t kAnyStarter = 0xFF;

    struct Piece {
        const char* data;
        std::uint32_t size;
        std::uint32_t origin;  // offset in the template text, or kValue for text of a value
        std::uint8_t starters; // the index's starters (TokenIndex::Starters) the piece may hold
        char first;            // its first and last bytes, for the quick test of each seam
        char last;
    };
    struct PieceList {
        Piece* items;
        std::uint32_t count;
        std::uint32_t capacity;
    };
    class Builder;

    bool MatchesAcross(std::uint32_t piece, std::uint32_t offset, std::string_view token) const noexcept;

    std::string_view text_;
    const TokenIndex& index_;
    ScratchArena& arena_;
    std::uint32_t size_ = 0;
    // The page is lists_[current_]; a step writes the other list and then makes it current (swapping the
    // lists themselves would read them back right after the step wrote them piecemeal).
    const PieceList& Current() const noexcept { return lists_[current_]; }

    PieceList lists_[2];
    std::uint32_t current_ = 0;
    Piece first_[kInlinePieces];
    Piece second_[kInlinePieces];
};

} // namespace cf::helpers
