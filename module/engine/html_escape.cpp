#include "engine/html_escape.h"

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
// The markup characters, and the two bytes that start a token: a verdict text can never form one.
constexpr Escape kEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}, {'%', "&#37;"}, {'$', "&#36;"},
};

// A percent-encoded byte, its percent sign written as a reference: "&#37;" and two upper-case hex digits.
constexpr std::size_t kPercentForm = 7;
// The longest form one byte of the text can take.
constexpr std::size_t kLongest = kPercentForm;

constexpr char kHex[] = "0123456789ABCDEF";

// For each byte: its escaped form (the byte itself when it needs none), up to 8 bytes, and that form's length.
// A size of 0 marks a byte that may start an invisible character, which is looked at with the bytes behind it.
struct Form {
    char bytes[8];
    unsigned char size;
};
constexpr void SetPercentForm(Form& form, unsigned char c) {
    constexpr std::string_view kPercent = "&#37;";
    for (std::size_t i = 0; i < kPercent.size(); ++i)
        form.bytes[i] = kPercent[i];
    form.bytes[5] = kHex[c >> 4];
    form.bytes[6] = kHex[c & 15];
    form.size = kPercentForm;
}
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
    // C0 controls and DEL.
    for (unsigned char c = 0; c < 0x20; ++c)
        SetPercentForm(forms[c], c);
    SetPercentForm(forms[0x7F], 0x7F);
    // The lead bytes of U+061C (D8 9C), of U+200B-U+200F, U+202A-U+202E and U+2060-U+2069 (E2 ...) and of
    // U+FEFF (EF BB BF).
    for (const unsigned char lead : {0xD8, 0xE2, 0xEF})
        forms[lead].size = 0;
    return forms;
}();

// The length of the invisible or bidirectional format character that starts at p, or 0.
std::size_t InvisibleLength(const unsigned char* p, const unsigned char* end) noexcept {
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (p[0] == 0xD8) return left >= 2 && p[1] == 0x9C ? 2 : 0;
    if (left < 3) return 0;
    if (p[0] == 0xEF) return p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    // E2 80 8B-8F, E2 80 AA-AE, E2 81 A0-A9
    if (p[1] == 0x80) return (p[2] >= 0x8B && p[2] <= 0x8F) || (p[2] >= 0xAA && p[2] <= 0xAE) ? 3 : 0;
    if (p[1] == 0x81) return p[2] >= 0xA0 && p[2] <= 0xA9 ? 3 : 0;
    return 0;
}

// Writes the escaped text at out, which has 8 bytes of room behind the escaped text's end; returns that end.
// Each byte's form is written whole and the end moves on by its length; only the three lead bytes of the
// invisible characters take another path.
char* EscapeTo(char* out, std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p != end) {
        const Form& form = kForms[*p];
        if (form.size != 0) {
            std::memcpy(out, form.bytes, sizeof form.bytes);
            out += form.size;
            ++p;
            continue;
        }
        const std::size_t n = InvisibleLength(p, end);
        if (n == 0) {
            *out++ = static_cast<char>(*p++);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i, ++p) {
            Form percent{};
            SetPercentForm(percent, *p);
            std::memcpy(out, percent.bytes, sizeof percent.bytes);
            out += kPercentForm;
        }
    }
    return out;
}

} // namespace

std::size_t EscapedLength(std::string_view text) noexcept {
    std::size_t size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p != end) {
        const std::size_t form = kForms[*p].size;
        const std::size_t n = form != 0 ? 0 : InvisibleLength(p, end);
        size += form != 0 ? form : n != 0 ? n * kPercentForm : 1;
        p += n != 0 ? n : 1;
    }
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
