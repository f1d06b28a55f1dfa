#include "html_escape.h"

#include <string_view>

namespace cf::helpers {
namespace {

struct Escape {
    char character;
    std::string_view reference;
};
constexpr Escape kEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
};

const Escape* Find(char c) noexcept {
    for (const Escape& e : kEscapes) {
        if (e.character == c) return &e;
    }
    return nullptr;
}

} // namespace

oru::string8_t EscapeHtml(std::string_view text) {
    std::size_t size = 0;
    for (char c : text) {
        const Escape* e = Find(c);
        size += e ? e->reference.size() : 1;
    }
    oru::string8_t result;
    result.reserve_extra(size);
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const Escape* e = Find(text[i])) {
            result.append(text.data() + from, i - from);
            result.append(e->reference.data(), e->reference.size());
            from = i + 1;
        }
    }
    result.append(text.data() + from, text.size() - from);
    return result;
}

} // namespace cf::helpers
