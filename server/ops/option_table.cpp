/*
 * Turns a failed check of an option's value into the words of a message; an empty string means
 * that the value passed. ValueError picks the check by the type the variant holds and gives texts
 * to TextError, one at a time for a list. OptionError then joins the option's name to the error.
 * Nothing here keeps state.
 */
#include "server/ops/option_table.h"

#include <blockpage_host/text.h>

#include <algorithm>

namespace blockpage::ops {

namespace {

// A value as messages quote it: on one line, at most 200 bytes of it.
std::string Quote(std::string_view text) {
    return "'" + host::Shorten(text, 200) + "'";
}

std::string TextError(const OptionCheck& check, const std::string& text) {
    if (check.notEmpty && text.empty()) return "needs a file name";
    // Choices are tried before the row's own function, so when a row has both, the function sees
    // listed texts only.
    if (!check.choices.empty() && std::find(check.choices.begin(), check.choices.end(), text) == check.choices.end()) {
        std::string names;
        for (const std::string_view choice : check.choices)
            names += (names.empty() ? "" : ", ") + std::string(choice);
        return Quote(text) + ": expected one of " + names;
    }
    if (check.text) return check.text(text);
    return {};
}

} // namespace

std::string ValueError(const OptionCheck& check, const OptionValue& value) {
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        if (*number >= check.min && *number <= check.max) return {};
        return "expected " + RangeText(check);
    }
    if (const auto* text = std::get_if<std::string>(&value)) return TextError(check, *text);
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        for (const std::string& text : *list) {
            // The first bad text ends the check, so a list yields one error. An empty list passes,
            // even with notEmpty set.
            if (std::string error = TextError(check, text); !error.empty()) return error;
        }
    }
    return {};
}

std::string RangeText(const OptionCheck& check) {
    if (!check.range.empty()) return std::string(check.range);
    return std::to_string(check.min) + "-" + std::to_string(check.max);
}

std::string OptionError(std::string_view who, const std::string& error) {
    // An error that starts with a quote already has its colon after the value, so it is joined by
    // a space. A check function's message must begin with the quoted value to read that way.
    return std::string(who) + (!error.empty() && error.front() == '\'' ? " " : ": ") + error;
}

std::string_view TypeName(OptionType type) {
    switch (type) {
    case OptionType::kFlag:
        return "true or false";
    case OptionType::kNumber:
        return "a whole number";
    case OptionType::kText:
        return "a text";
    case OptionType::kPath:
        return "a text (a path)";
    case OptionType::kTextList:
        return "a list of texts";
    }
    return "a value";
}

} // namespace blockpage::ops
