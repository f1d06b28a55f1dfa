// A configuration file written from an option table: every key with its help as a comment; the keys whose value
// differs from the default are set, the others are commented out with their default. `blockpage serve
// --print-config` writes it, and the package's /etc/blockpage/serve.toml is made by it.
#pragma once

#include "server/ops/option_table.h"

#include <span>
#include <string>
#include <string_view>

namespace blockpage::ops {

// The value as TOML writes it: true, 42, "text" (escaped), ["a", "b"].
std::string TomlValue(const OptionValue& value);

// A path value as a file must hold it: a relative one (the command line's, relative to the current folder) made
// whole, since a file's relative paths are read relative to the file's own folder. Other values as they are.
OptionValue PrintedPath(const OptionValue& value);

// text as comment lines of at most 100 columns, each "# ...".
std::string CommentLines(std::string_view text);

template <class Settings> std::string ConfigText(std::span<const Option<Settings>> table, const Settings& settings) {
    const Settings defaults{};
    std::string text;
    for (const Option<Settings>& option : table) {
        std::string help(option.help);
        if (option.restart) help += ". Takes effect at a restart";
        text += "\n" + CommentLines(help);
        const OptionValue value =
            option.type == OptionType::kPath ? PrintedPath(option.get(settings)) : option.get(settings);
        if (value != option.get(defaults)) {
            text += std::string(option.name) + " = " + TomlValue(value) + "\n";
        } else {
            text += "# " + std::string(option.name) + " = " + TomlValue(value) + "\n";
        }
    }
    return text;
}

} // namespace blockpage::ops
