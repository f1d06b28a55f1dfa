// One translated text, split once into literal pieces and variables.
//
// A variable is written {Name} with a name of ASCII letters, digits and underscores; any other brace is
// an ordinary character ("{}", "{a b}", a lone "{" all stay as written). Resolved values are inserted as
// they are and never searched for variables again.
#pragma once

#include <oru/basic_string.h>
#include <oru/interfaces.h>

#include <string>
#include <vector>

namespace blockpage::host {

class LocalizedText {
public:
    explicit LocalizedText(std::u16string text);

    const std::u16string& Raw() const noexcept { return raw_; }
    bool HasVariables() const noexcept { return hasVariables_; }
    // Variable names in order of appearance (repeats included).
    std::vector<std::u16string> Variables() const;

    // Appends the text to out with each variable replaced by what resolver gives for it; a variable the
    // resolver fails on (or every variable, with no resolver) stays as {Name}. The names handed to the
    // resolver and the values it gives use out's allocator, so that an expansion into a string with room
    // in its allocator takes nothing from the heap. Throws oru::BadAlloc and std::length_error.
    void Expand(IVariableResolver* resolver, oru::string16_t& out) const;

private:
    struct Piece {
        bool variable = false;
        std::u16string text; // literal text, or the variable's name without braces
    };

    std::u16string raw_;
    std::vector<Piece> pieces_;
    bool hasVariables_ = false;
};

} // namespace blockpage::host
