/*
 * Splits a text once into literal pieces and {name} variables, then builds the final text from
 * those pieces as often as needed. The original is kept beside the pieces for texts that need no
 * expansion. Variable values come from a resolver at the time of each expansion, so the same
 * object can give different results.
 */
#include <blockpage_host/localized_text.h>

#include <oru/basic_string.h>

#include <utility>

namespace blockpage::host {

namespace {

bool IsNameUnit(char16_t unit) noexcept {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'_';
}

} // namespace

LocalizedText::LocalizedText(std::u16string text) : raw_(std::move(text)) {
    std::u16string literal;
    std::size_t i = 0;
    while (i < raw_.size()) {
        if (raw_[i] == u'{') {
            std::size_t end = i + 1;
            while (end < raw_.size() && IsNameUnit(raw_[end]))
                ++end;
            // Needs at least one name character and a closing brace right after it. "Hi {name}, {x
            // y}" becomes the literal "Hi ", the variable name and the literal ", {x y}"; "{}"
            // also stays literal.
            if (end > i + 1 && end < raw_.size() && raw_[end] == u'}') {
                if (!literal.empty()) pieces_.push_back({false, std::exchange(literal, {})});
                pieces_.push_back({true, raw_.substr(i + 1, end - i - 1)});
                hasVariables_ = true;
                i = end + 1;
                continue;
            }
        }
        // Only one unit is consumed, so a variable may start inside a failed match: "{a{b}" gives
        // the literal "{a" and the variable b.
        literal.push_back(raw_[i]);
        ++i;
    }
    if (!literal.empty()) pieces_.push_back({false, std::move(literal)});
}

std::vector<std::u16string> LocalizedText::Variables() const {
    std::vector<std::u16string> names;
    for (const Piece& piece : pieces_) {
        // Names come in text order, and one used twice is listed twice.
        if (piece.variable) names.push_back(piece.text);
    }
    return names;
}

void LocalizedText::Expand(IVariableResolver* resolver, oru::string16_t& out) const {
    out.reserve_extra(raw_.size());
    // Appends to out without clearing it. Inserted values are not scanned again, so braces within
    // a value stay as they are.
    for (const Piece& piece : pieces_) {
        if (!piece.variable) {
            out.append(piece.text.data(), piece.text.size());
            continue;
        }
        if (resolver) {
            const oru::string16_t name(piece.text.data(), piece.text.size(), out.allocator());
            oru::string16_t value(out.allocator());
            // The value goes to a separate string first, so anything a failing resolver wrote
            // there is dropped.
            if (oru::Succeeded(resolver->Resolve(&name, &value))) {
                out.append(value.data(), value.size());
                continue;
            }
        }
        // With no resolver, or when it fails, the variable is put back in its braces and the
        // expansion continues.
        out.push_back(u'{');
        out.append(piece.text.data(), piece.text.size());
        out.push_back(u'}');
    }
}

} // namespace blockpage::host
