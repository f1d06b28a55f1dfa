// The configuration file of a command: TOML whose keys are the command's long options without the dashes
// (option_table.h). Every fault is one line that names FILE:LINE:COL and the key.
#pragma once

#include "server/ops/option_table.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace blockpage::ops {

// A configuration file is a few hundred bytes; anything near this is not one.
inline constexpr std::uintmax_t kConfigSizeLimit = 1u << 20;

struct ConfigKey {
    std::string_view name;
    OptionType type;
    const OptionCheck* check;
};

struct ConfigSetting {
    std::size_t key;   // index of the key it sets (in the list of its table's keys)
    OptionValue value; // checked; a path relative to the file's folder made whole
    std::string place; // FILE:LINE:COL of the value
    std::string table; // the table it is in ("de"); empty at the top level
};

// The tables a file may hold besides its top-level keys ([de], [ja]): each with a name known() takes, holding keys
// of a list of its own.
struct ConfigTables {
    bool (*known)(std::string_view name) = nullptr;
    std::string_view what;           // what a table's name must be, for the fault: "a language folder (de, ja, ...)"
    std::span<const ConfigKey> keys; // the keys of each table
};

// What a file holds: its keys, what their fault says they are, and the tables it may hold (none: every top-level
// name is a key).
struct ConfigShape {
    std::span<const ConfigKey> keys;
    std::string_view keysAre = "the keys are the long options of --help, without the dashes";
    const ConfigTables* tables = nullptr;
};

struct ConfigRead {
    std::vector<ConfigSetting> settings; // in the file's order
    std::string error;                   // the first fault, one line; empty when the file is good
};

// Reads and checks the whole file; on any fault, error says the first (in the file's order) and settings is empty.
// A file that is not a regular one (a FIFO, a folder), over kConfigSizeLimit, not UTF-8, nested too deep, not
// TOML, with an unknown key, a value of the wrong type or a bad value is a fault. Throws only std::bad_alloc.
ConfigRead ReadConfigFile(const std::filesystem::path& file, std::span<const ConfigKey> keys);
// The same for a file of that shape: a table with a name known() refuses, a key a table does not take, a value in
// a table that is itself a table, are faults too.
ConfigRead ReadConfigFile(const std::filesystem::path& file, const ConfigShape& shape);

struct ConfigApplied {
    std::string error; // the fault; empty when the file applied
    // FILE:LINE:COL of each value taken from the file, by option name: later checks name the place of a value
    // that is well formed but does not fit (a language without its translations folder).
    std::vector<std::pair<std::string_view, std::string>> places;

    // "FILE:LINE:COL: name" for a value from the file, else "--name".
    std::string Who(std::string_view name) const {
        for (const auto& [option, place] : places) {
            if (option == name) return place + ": " + std::string(name);
        }
        return "--" + std::string(name);
    }
};

// The file's values go into settings, except those of the options given (given(name) says whether the command
// line gave it: the command line wins). On a fault nothing is changed and the fault is returned.
template <class Settings>
ConfigApplied ApplyConfigFile(const std::filesystem::path& file, std::span<const Option<Settings>> table,
                              Settings& settings, const std::function<bool(std::string_view)>& given) {
    std::vector<ConfigKey> keys;
    keys.reserve(table.size());
    for (const Option<Settings>& option : table)
        keys.push_back({option.name, option.type, &option.check});
    ConfigRead read = ReadConfigFile(file, keys);
    ConfigApplied applied;
    if (!read.error.empty()) {
        applied.error = std::move(read.error);
        return applied;
    }
    for (ConfigSetting& setting : read.settings) {
        const Option<Settings>& option = table[setting.key];
        if (given(option.name)) continue;
        option.set(settings, std::move(setting.value));
        applied.places.emplace_back(option.name, std::move(setting.place));
    }
    return applied;
}

} // namespace blockpage::ops
