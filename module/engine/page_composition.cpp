#include "engine/page_composition.h"

#include "engine/byte_set.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cf::helpers {

// Writes the page of one step into the spare list: the text between occurrences as slices and runs of the
// current pieces, and the value for each occurrence. Nothing of the current page changes until the step commits.
class PageComposition::Builder {
public:
    Builder(const PieceList& from, PieceList& to, ScratchArena& arena) noexcept : from_(from), to_(to), arena_(arena) {
        to_.count = 0;
    }

    // Copies the page text from the cursor up to offset in piece (at or behind the cursor).
    void EmitUntil(std::uint32_t piece, std::uint32_t offset) {
        if (piece_ < piece) {
            if (offset_ != 0) {
                PushSlice(from_.items[piece_], offset_, from_.items[piece_].size - offset_);
                ++piece_;
                offset_ = 0;
            }
            if (piece_ < piece) {
                Reserve(piece - piece_);
                std::memcpy(to_.items + to_.count, from_.items + piece_, sizeof(Piece) * (piece - piece_));
                to_.count += piece - piece_;
                piece_ = piece;
            }
        }
        if (offset > offset_) {
            PushSlice(from_.items[piece], offset_, offset - offset_);
            offset_ = offset;
        }
    }
    // The rest of the page.
    void EmitRest() { EmitUntil(from_.count, 0); }
    // Passes over bytes bytes of the page without copying them.
    void Skip(std::uint32_t bytes) noexcept {
        while (bytes > 0) {
            const std::uint32_t left = from_.items[piece_].size - offset_;
            if (bytes < left) {
                offset_ += bytes;
                return;
            }
            bytes -= left;
            ++piece_;
            offset_ = 0;
        }
    }
    void PushValue(std::string_view value, std::uint8_t starters) {
        if (value.empty()) return;
        Reserve(1);
        to_.items[to_.count++] = {
            value.data(), static_cast<std::uint32_t>(value.size()), kValue, starters, value.front(), value.back()};
    }

private:
    void PushSlice(const Piece& piece, std::uint32_t offset, std::uint32_t size) {
        Reserve(1);
        to_.items[to_.count++] = {piece.data + offset,
                                  size,
                                  piece.origin == kValue ? kValue : piece.origin + offset,
                                  piece.starters,
                                  piece.data[offset],
                                  piece.data[offset + size - 1]};
    }
    void Reserve(std::uint32_t more) {
        if (to_.capacity - to_.count >= more) return;
        std::uint32_t capacity = to_.capacity * 2;
        while (capacity - to_.count < more)
            capacity *= 2;
        Piece* items = arena_.AllocateArray<Piece>(capacity);
        std::memcpy(items, to_.items, sizeof(Piece) * to_.count);
        to_.items = items;
        to_.capacity = capacity;
    }

    const PieceList& from_;
    PieceList& to_;
    ScratchArena& arena_;
    std::uint32_t piece_ = 0; // the cursor: the piece and the offset in it where the next text comes from
    std::uint32_t offset_ = 0;
};

PageComposition::PageComposition(std::string_view text, const TokenIndex& index, ScratchArena& arena) noexcept
    : text_(text), index_(index), arena_(arena),
      size_(static_cast<std::uint32_t>(text.size())), lists_{{first_, 0, kInlinePieces}, {second_, 0, kInlinePieces}} {
    if (!text.empty()) first_[lists_[0].count++] = {text.data(), size_, 0, kAnyStarter, text.front(), text.back()};
}

bool PageComposition::MatchesAcross(std::uint32_t piece, std::uint32_t offset, std::string_view token) const noexcept {
    const PieceList& list = Current();
    std::size_t matched = 0;
    while (matched < token.size()) {
        if (offset == list.items[piece].size) {
            if (++piece == list.count) return false;
            offset = 0;
        }
        const Piece& p = list.items[piece];
        const std::size_t n = std::min<std::size_t>(token.size() - matched, p.size - offset);
        if (std::memcmp(p.data + offset, token.data() + matched, n) != 0) return false;
        matched += n;
        offset += static_cast<std::uint32_t>(n);
    }
    return true;
}

void PageComposition::Replace(std::string_view token, std::string_view value) {
    const std::size_t length = token.size();
    if (length == 0 || length > size_) return;
    const auto tokenSize = static_cast<std::uint32_t>(length);
    const TokenIndex::Places* indexed = index_.Find(token);

    const PieceList& current = Current();
    Builder out(current, lists_[1 - current_], arena_);
    std::uint64_t matches = 0;
    std::uint64_t next = 0; // where the next occurrence may start: behind the previous one
    std::uint64_t base = 0; // page offset of the current piece
    std::uint8_t valueStarters = 0;
    // An occurrence at offset in piece i. A value too large for any page is refused before it is read.
    const auto accept = [&](std::uint32_t i, std::uint32_t offset) {
        if (matches == 0) {
            if (value.size() >= oru::string8_t::kLimit) oru::string8_t::ThrowTooLong();
            valueStarters = index_.Starters(value);
        }
        out.EmitUntil(i, offset);
        out.PushValue(value, valueStarters);
        out.Skip(tokenSize);
        next = base + offset + tokenSize;
        ++matches;
    };

    const char first = token[0];
    const std::uint8_t starter = indexed ? indexed->starter : 0;
    // An occurrence split by a seam ends the piece before it with a byte of the token's head and starts the
    // piece after it with a byte of its tail: most seams fail one of the two.
    ByteSet ownHead, ownTail;
    if (!indexed) {
        ownHead = ByteSet(token.substr(0, length - 1));
        ownTail = ByteSet(token.substr(1));
    }
    const ByteSet& headBytes = indexed ? indexed->head : ownHead;
    const ByteSet& tailBytes = indexed ? indexed->tail : ownTail;
    // Template pieces come in the template's order, so their searches in the index only move forward.
    const std::uint32_t* occurrence = indexed ? indexed->occurrences.data() : nullptr;
    const std::uint32_t* occurrencesEnd = indexed ? occurrence + indexed->occurrences.size() : nullptr;
    for (std::uint32_t i = 0; i < current.count; base += current.items[i].size, ++i) {
        const Piece& piece = current.items[i];
        if (next >= base + piece.size || (starter && !(piece.starters & starter))) continue;
        const std::uint32_t from = next > base ? static_cast<std::uint32_t>(next - base) : 0;

        // Occurrences inside the piece.
        if (piece.size >= tokenSize && from <= piece.size - tokenSize) {
            if (piece.origin != kValue && indexed) {
                // Occurrences are few: stepping over the ones before the piece beats a binary search.
                const std::uint32_t last = piece.origin + piece.size - tokenSize;
                while (occurrence != occurrencesEnd && *occurrence < piece.origin + from)
                    ++occurrence;
                for (; occurrence != occurrencesEnd && *occurrence <= last; ++occurrence) {
                    const std::uint32_t offset = *occurrence - piece.origin;
                    if (base + offset >= next) accept(i, offset);
                }
            } else {
                const std::string_view text(piece.data, piece.size);
                for (std::size_t at = text.find(token, from); at != std::string_view::npos;
                     at = text.find(token, at + tokenSize)) {
                    accept(i, static_cast<std::uint32_t>(at));
                }
            }
        }

        // An occurrence that starts in the piece's last bytes and runs on into the next pieces.
        if (i + 1 < current.count && tokenSize > 1 && headBytes.Has(piece.last) &&
            tailBytes.Has(current.items[i + 1].first)) {
            const std::uint32_t tail = piece.size > tokenSize - 1 ? piece.size - (tokenSize - 1) : 0;
            const std::uint32_t start = next > base + tail ? static_cast<std::uint32_t>(next - base) : tail;
            // The token's first byte among the piece's last bytes (fewer than the token's own).
            for (std::uint32_t offset = start; offset < piece.size; ++offset) {
                if (piece.data[offset] == first && MatchesAcross(i, offset, token)) {
                    accept(i, offset);
                    break;
                }
            }
        }
    }
    if (matches == 0) return;

    const std::uint64_t size = std::uint64_t{size_} - matches * tokenSize + matches * value.size();
    if (size >= oru::string8_t::kLimit) oru::string8_t::ThrowTooLong();
    out.EmitRest();
    current_ = 1 - current_;
    size_ = static_cast<std::uint32_t>(size);
}

void PageComposition::WriteTo(oru::string8_t& page) const {
    page.clear();
    if (size_ == 0) return;
    // Grows the string to the page's size without filling it, then writes every piece in place.
    page.resize_extra_at(0, size_);
    char* out = page.data();
    const PieceList& current = Current();
    for (std::uint32_t i = 0; i < current.count; ++i) {
        std::memcpy(out, current.items[i].data, current.items[i].size);
        out += current.items[i].size;
    }
}

} // namespace cf::helpers
