#include "pages/text_position.h"

namespace blockpage::pages {

TextPosition PositionOf(std::string_view text, std::size_t offset) noexcept {
    TextPosition position;
    const std::size_t end = offset < text.size() ? offset : text.size();
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++position.column; // UTF-8 continuation bytes belong to the character before
        }
    }
    return position;
}

} // namespace blockpage::pages
