// Line and column of a byte offset in a text, as editors count them: both from 1, columns in characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace blockpage::pages {

struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};

// Offsets past the end give the position just behind the last character.
TextPosition PositionOf(std::string_view text, std::size_t offset) noexcept;

} // namespace blockpage::pages
