/*
 * Reads a TOML file into a flat list of checked settings, or into one error that names file, line
 * and column. The text passes a size limit and a dot count before toml++ parses it; each key is
 * then matched against the caller's shape and its value converted and checked. Faults are
 * collected over the whole walk, so that the one reported is the earliest in the file and not the
 * first in key order. Any fault means that no settings are returned.
 */
#include "server/ops/config_file.h"

#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

// Parse errors as values (parse_result), not exceptions; header-only, so that no shared library is needed.
#define TOML_EXCEPTIONS 0
// Both macros must stand before the include below, as toml++ reads them while its header is
// compiled.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace blockpage::ops {

namespace {

// toml++ makes a table of each part of a dotted key and walks them recursively: a key of some hundred thousand
// parts overflows the stack (nested values it caps at 256 itself). So dots outside strings and comments are
// counted first; a configuration file has a handful.
constexpr std::size_t kDotLimit = 1000;

// A position counted from 1, as toml++ counts its own, so both sources can go into the same
// messages.
struct Place {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// Where the dot past kDotLimit is, outside strings and comments; nullopt when there are not that many.
std::optional<Place> TooManyDots(std::string_view text) {
    Place place;
    std::size_t dots = 0;
    std::size_t i = 0;
    // Moves one byte on and keeps place in step with i. UTF-8 continuation bytes (10xxxxxx) do not
    // advance the column, so a two-byte letter counts as one.
    const auto step = [&] {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++place.column;
        }
        ++i;
    };
    // Near the end substr gives a shorter piece, which compares unequal; i must not be past the
    // end of text, or substr throws.
    const auto at = [&](std::string_view what) { return text.substr(i, what.size()) == what; };
    // Past a string that begins at i with quote (one or three of them); a one-line string also ends at a line
    // break (toml++ stops there with its own error, so nothing after it matters).
    const auto skipString = [&](std::string_view quote, bool escapes) {
        for (std::size_t n = 0; n < quote.size(); ++n)
            step();
        while (i < text.size()) {
            if (at(quote)) {
                for (std::size_t n = 0; n < quote.size(); ++n)
                    step();
                return;
            }
            if (quote.size() == 1 && text[i] == '\n') return;
            // Skips the backslash here and the escaped byte below, so that the \" in "a\"b.c" does
            // not end the string and expose its dot.
            if (escapes && text[i] == '\\' && i + 1 < text.size()) step();
            step();
        }
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                step();
        } else if (c == '"') {
            // Three quotes are tested before one; otherwise """ would be taken for an empty string
            // followed by the start of another.
            skipString(at("\"\"\"") ? "\"\"\"" : "\"", true);
        } else if (c == '\'') {
            // Literal strings have no escapes: in 'C:\' the backslash is plain text and the quote
            // after it closes the string.
            skipString(at("'''") ? "'''" : "'", false);
        } else {
            // place is returned before the step, so it is that of the 1001st dot itself. Dots in
            // numbers such as 1.5 count too.
            if (c == '.' && ++dots > kDotLimit) return place;
            step();
        }
    }
    return std::nullopt;
}

// One read of one file. It keeps references to the path and the shape, so both must outlive it;
// the functions at the end use it as a temporary within a single expression.
class Reader {
public:
    Reader(const std::filesystem::path& file, const ConfigShape& shape)
        : file_(file), name_(host::PathToUtf8(file)), shape_(shape) {}

    ConfigRead Read() {
        ConfigRead read;
        host::FileContent content = host::ReadRegularFile(file_, kConfigSizeLimit);
        if (content.result < 0) {
            read.error = content.error;
            return read;
        }
        // Must come before toml::parse, since a stack overflow in there could not be turned into
        // an error.
        if (const std::optional<Place> place = TooManyDots(content.bytes)) {
            read.error = At(place->line, place->column) + "more than " + std::to_string(kDotLimit) +
                         " dots outside strings: nested too deep for a configuration file";
            return read;
        }
        toml::parse_result parsed = toml::parse(std::string_view(content.bytes), std::string_view(name_));
        if (!parsed) {
            const toml::source_position begin = parsed.error().source().begin;
            read.error = At(begin.line, begin.column) + host::Shorten(parsed.error().description(), 300);
            return read;
        }
        // The table is ordered by key: faults and settings are put in the file's order afterwards.
        struct Fault {
            Place place;
            std::string text;
        };
        // The earliest fault so far, and the good settings with their places for the later sort.
        std::optional<Fault> first;
        std::vector<std::pair<Place, ConfigSetting>> settings;
        // Files one key either as a setting or as a fault. keys is the list it must be in, and
        // table is the name of its table, empty at the top level.
        const auto take = [&](const toml::key& key, const toml::node& node, std::span<const ConfigKey> keys,
                              const std::string& table) {
            std::string fault;
            // The value's start by default. An unknown key moves it to the key, and ValueOf may
            // move it to a bad list element.
            Place place = PlaceOf(node.source().begin);
            const auto known =
                std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& entry) { return entry.name == key.str(); });
            std::optional<OptionValue> value;
            if (known == keys.end()) {
                place = PlaceOf(key.source().begin);
                fault = "unknown key '" + host::Shorten(key.str(), 100) + "'" +
                        (table.empty() ? " (" + std::string(shape_.keysAre) + ")"
                                       : " in [" + table + "] (its keys are " + KeyNames(keys) + ")");
            } else {
                value = ValueOf(*known, node, fault, place);
            }
            if (fault.empty() && value) {
                // The stored index counts within the keys passed in, so the same number can mean
                // different keys at the top level and in a table; the table name stored beside it
                // tells them apart.
                settings.push_back(
                    {place, ConfigSetting{static_cast<std::size_t>(known - keys.begin()), std::move(*value),
                                          At(place.line, place.column, false), table}});
            } else if (!first || Before(place, first->place)) {
                first = Fault{place, std::move(fault)};
            }
        };
        for (auto&& item : parsed.table()) {
            const toml::key& key = item.first;
            const toml::node& node = item.second;
            // When the shape has no tables, a table falls through to take and is reported like any
            // other unknown key or wrong type.
            if (shape_.tables && node.is_table()) {
                if (!shape_.tables->known(key.str())) {
                    const Place place = PlaceOf(key.source().begin);
                    if (!first || Before(place, first->place)) {
                        first = Fault{place, "unknown table [" + host::Shorten(key.str(), 100) + "]: expected " +
                                                 std::string(shape_.tables->what)};
                    }
                    continue;
                }
                // One level only: a table inside a known table goes to take as a plain value, so
                // it does not open a further level.
                for (auto&& inner : *node.as_table())
                    take(inner.first, inner.second, shape_.tables->keys, std::string(key.str()));
                continue;
            }
            take(key, node, shape_.keys, {});
        }
        // Checked before anything is moved into read.settings, so a caller never sees half of a
        // faulty file.
        if (first) {
            read.error = At(first->place.line, first->place.column) + first->text;
            return read;
        }
        std::sort(settings.begin(), settings.end(),
                  [](const auto& a, const auto& b) { return Before(a.first, b.first); });
        for (auto& [place, setting] : settings)
            read.settings.push_back(std::move(setting));
        return read;
    }

private:
    static Place PlaceOf(const toml::source_position& position) { return {position.line, position.column}; }
    static std::string KeyNames(std::span<const ConfigKey> keys) {
        std::string names;
        for (const ConfigKey& key : keys)
            names += (names.empty() ? "" : ", ") + std::string(key.name);
        return names;
    }
    static bool Before(const Place& a, const Place& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    }

    // Gives "name:3:7: " to put before a message, or without the colon "name:3:7", which is kept
    // with a setting as its origin.
    std::string At(std::uint32_t line, std::uint32_t column, bool colon = true) const {
        return name_ + ":" + std::to_string(line) + ":" + std::to_string(column) + (colon ? ": " : "");
    }

    static std::string_view TypeOf(const toml::node& node) {
        switch (node.type()) {
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::string:
            return "a text";
        case toml::node_type::array:
            return "a list";
        case toml::node_type::table:
            return "a table";
        default:
            return "a date or time";
        }
    }

    // The value of a known key, checked; on a fault, says it in fault and where in place.
    std::optional<OptionValue> ValueOf(const ConfigKey& key, const toml::node& node, std::string& fault,
                                       Place& place) const {
        const std::string name(key.name);
        // Returns nullopt so that a case can report and leave in one statement. It takes the node
        // at fault, which for a list is the element and not the list.
        const auto wrongType = [&](const toml::node& wrong, std::string_view prefix = {}) {
            place = PlaceOf(wrong.source().begin);
            fault = name + ": expected " + std::string(TypeName(key.type)) + ", not " + std::string(prefix) +
                    std::string(TypeOf(wrong));
            return std::nullopt;
        };
        OptionValue value;
        switch (key.type) {
        case OptionType::kFlag:
            if (!node.is_boolean()) return wrongType(node);
            value = node.as_boolean()->get();
            break;
        case OptionType::kNumber: {
            if (!node.is_integer()) return wrongType(node);
            const std::int64_t number = node.as_integer()->get();
            // TOML integers are signed 64-bit, so the range is tested before the cast: 4294967296
            // would otherwise become 0 and could pass the key's own check.
            if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
                fault = name + ": expected " + RangeText(*key.check);
                return std::nullopt;
            }
            value = static_cast<std::uint32_t>(number);
            break;
        }
        case OptionType::kText:
        case OptionType::kPath:
            if (!node.is_string()) return wrongType(node);
            value = node.as_string()->get();
            break;
        case OptionType::kTextList: {
            if (!node.is_array()) return wrongType(node);
            std::vector<std::string> texts;
            for (const toml::node& element : *node.as_array()) {
                if (!element.is_string()) return wrongType(element, "an element that is ");
                texts.push_back(element.as_string()->get());
            }
            value = std::move(texts);
            break;
        }
        }
        // Runs for each type once the value has its final form, but before a path is made relative
        // to the file's folder, so the check sees the path as written.
        if (std::string error = ValueError(*key.check, value); !error.empty()) {
            fault = OptionError(name, error);
            return std::nullopt;
        }
        if (key.type == OptionType::kPath) {
            // Relative to the file's folder, as the file's author sees it.
            std::string& text = std::get<std::string>(value);
            const std::filesystem::path path = host::PathFromUtf8(text);
            // With /etc/app/main.toml, "logs/a.log" becomes /etc/app/logs/a.log, while an absolute
            // path stays as it is. If the file was itself named by a relative path, the result is
            // relative too.
            if (path.is_relative()) text = host::PathToUtf8(file_.parent_path() / path);
        }
        return value;
    }

    const std::filesystem::path& file_;
    std::string name_;
    const ConfigShape& shape_;
};

} // namespace

ConfigRead ReadConfigFile(const std::filesystem::path& file, std::span<const ConfigKey> keys) {
    // The shape made here lives until the end of the full expression, which is long enough for
    // Read to use the reference to it.
    return Reader(file, ConfigShape{keys}).Read();
}

ConfigRead ReadConfigFile(const std::filesystem::path& file, const ConfigShape& shape) {
    return Reader(file, shape).Read();
}

} // namespace blockpage::ops
