#include "html_escape.h"

#include <oru/std_errors.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace cf::helpers {
namespace {

struct Escape {
    char character;
    std::string_view reference;
};
constexpr Escape kEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
};

// For each byte: the bytes its escaped form adds.
constexpr std::array<unsigned char, 256> kExtra = [] {
    std::array<unsigned char, 256> extra{};
    for (const Escape& e : kEscapes) {
        extra[static_cast<unsigned char>(e.character)] = static_cast<unsigned char>(e.reference.size() - 1);
    }
    return extra;
}();

// For each byte: its escaped form (the byte itself when it needs none), up to 8 bytes, and that form's length.
struct Form {
    char bytes[8];
    unsigned char size;
};
constexpr std::array<Form, 256> kForms = [] {
    std::array<Form, 256> forms{};
    for (std::size_t c = 0; c < 256; ++c) {
        forms[c].bytes[0] = static_cast<char>(c);
        forms[c].size = 1;
    }
    for (const Escape& e : kEscapes) {
        Form& form = forms[static_cast<unsigned char>(e.character)];
        for (std::size_t i = 0; i < e.reference.size(); ++i)
            form.bytes[i] = e.reference[i];
        form.size = static_cast<unsigned char>(e.reference.size());
    }
    return forms;
}();

// Writes the escaped text at out, which has 8 bytes of room behind the escaped text's end; returns that end.
// Each byte's form is written whole and the end moves on by its length, without a branch per byte.
char* EscapeTo(char* out, std::string_view text) noexcept {
    for (const char c : text) {
        const Form& form = kForms[static_cast<unsigned char>(c)];
        std::memcpy(out, form.bytes, sizeof form.bytes);
        out += form.size;
    }
    return out;
}

} // namespace

std::size_t EscapedLength(std::string_view text) noexcept {
    std::size_t size = text.size();
    for (const char c : text)
        size += kExtra[static_cast<unsigned char>(c)];
    return size;
}

oru::string8_t EscapeHtml(std::string_view text) {
    const std::size_t size = EscapedLength(text);
    oru::string8_t result;
    result.reserve_extra(size + sizeof(Form::bytes));
    result.resize(size);
    EscapeTo(result.data(), text);
    result.data()[size] = '\0';
    return result;
}

std::string_view EscapeHtml(ScratchArena& arena, std::string_view text, std::string_view tail) {
    // One pass into room for the longest forms, then the unused room goes back to the arena.
    constexpr std::size_t kLongest = 6;
    if (text.size() > (SIZE_MAX - tail.size() - sizeof(Form::bytes)) / kLongest) throw oru::BadAlloc();
    char* out = arena.AllocateText((text.size() + tail.size()) * kLongest + sizeof(Form::bytes));
    const std::size_t textSize = static_cast<std::size_t>(EscapeTo(out, text) - out);
    if (tail.empty() && textSize == text.size()) {
        arena.Shrink(out, 0);
        return text;
    }
    const std::size_t size = static_cast<std::size_t>(EscapeTo(out + textSize, tail) - out);
    arena.Shrink(out, size);
    return {out, size};
}

} // namespace cf::helpers
