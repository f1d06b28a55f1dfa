// A command's options as one table. Each row is the command-line option --NAME and the configuration file's key
// NAME at once: its help, its type, its checks and whether a reload may change it. The default is the settings'
// own (their member initialisers). The command line and the file are both derived from the rows, so that an
// option added to the table is a key of the file without more code.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace blockpage::ops {

enum class OptionType {
    kFlag,     // --NAME; NAME = true
    kNumber,   // --NAME 4; NAME = 4 (0 to 2^32-1, then the row's range)
    kText,     // --NAME x; NAME = "x"
    kPath,     // a text naming a file or folder: in a file, relative to the file's folder
    kTextList, // --NAME a --NAME b, or --NAME a b; NAME = ["a", "b"]
};

// kFlag: bool; kNumber: std::uint32_t; kText, kPath: std::string; kTextList: std::vector<std::string>.
using OptionValue = std::variant<bool, std::uint32_t, std::string, std::vector<std::string>>;

// What a good value is, beyond its type.
struct OptionCheck {
    std::uint32_t min = 0; // numbers: the range
    std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    std::string_view range{}; // how messages name the range ("an HTTP status 200-599"); else "MIN-MAX"
    std::span<const std::string_view> choices{}; // texts: one of these, when there are any
    // Texts (each of a list): why the value is no good, as ValueError says it ("'x': expected ADDR:PORT", the value
    // quoted with host::Shorten), empty when it is good.
    std::string (*text)(std::string_view value) = nullptr;
    bool notEmpty = false; // paths: an empty one names nothing ("needs a file name")
};

// Why value is no good, as a message puts it after the option's name: "expected 1-256", "'x': expected ADDR:PORT",
// "'ful': expected one of plain, combined, json"; empty when the value is good.
std::string ValueError(const OptionCheck& check, const OptionValue& value);

// The numbers a check takes, as messages name them: its range text, else "MIN-MAX".
std::string RangeText(const OptionCheck& check);

// The one line of a bad value: who ("--threads", "threads") and ValueError's text, "--threads: expected 1-256",
// "--listen 'x': expected ADDR:PORT".
std::string OptionError(std::string_view who, const std::string& error);

// The name of a type in messages: "true or false", "a number", "a text", "a list of texts".
std::string_view TypeName(OptionType type);

template <class Settings> struct Option {
    std::string_view name; // without the dashes
    std::string_view help;
    OptionType type;
    OptionValue (*get)(const Settings&);
    void (*set)(Settings&, OptionValue&&);
    OptionCheck check{};
    bool restart = false;         // a change takes a restart: a reload keeps the running value and says so
    std::string_view defaultText; // the default as help shows it, where the settings' value does not say it
};

namespace detail {

template <class T> constexpr OptionType TypeOf() {
    if constexpr (std::is_same_v<T, bool>) {
        return OptionType::kFlag;
    } else if constexpr (std::is_same_v<T, unsigned>) {
        return OptionType::kNumber;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
        return OptionType::kText;
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>, "an option holds bool, unsigned or texts");
        return OptionType::kTextList;
    }
}

template <class T> OptionValue ToValue(const T& field) {
    if constexpr (std::is_same_v<T, unsigned>) {
        return static_cast<std::uint32_t>(field);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return field.value_or(std::string());
    } else {
        return field;
    }
}

template <class T> void FromValue(T& field, OptionValue&& value) {
    if constexpr (std::is_same_v<T, unsigned>) {
        field = std::get<std::uint32_t>(value);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        field = std::move(std::get<std::string>(value));
    } else {
        field = std::move(std::get<T>(value));
    }
}

// The field that a chain of member pointers reaches: Reach<&A::host, &Host::module>(a) is a.host.module.
template <auto First, auto... Rest, class Object> auto& Reach(Object& object) {
    if constexpr (sizeof...(Rest) == 0) {
        return object.*First;
    } else {
        return Reach<Rest...>(object.*First);
    }
}

} // namespace detail

// A row for the field the member pointers reach, its type taken from the field's:
//   Field<ServeOptions, &ServeOptions::threads>("threads", "Threads that serve requests", {.min = 1, .max = 256})
template <class Settings, auto... Members>
Option<Settings> Field(std::string_view name, std::string_view help, OptionCheck check = {}) {
    using T = std::remove_cvref_t<decltype(detail::Reach<Members...>(std::declval<Settings&>()))>;
    Option<Settings> option;
    option.name = name;
    option.help = help;
    option.type = detail::TypeOf<T>();
    option.get = [](const Settings& settings) { return detail::ToValue(detail::Reach<Members...>(settings)); };
    option.set = [](Settings& settings, OptionValue&& value) {
        detail::FromValue(detail::Reach<Members...>(settings), std::move(value));
    };
    option.check = check;
    return option;
}

// The same for a text that names a file or a folder.
template <class Settings, auto... Members>
Option<Settings> PathField(std::string_view name, std::string_view help, OptionCheck check = {}) {
    Option<Settings> option = Field<Settings, Members...>(name, help, check);
    option.type = OptionType::kPath;
    return option;
}

} // namespace blockpage::ops
