// The command-line options of an option table (server/ops/option_table.h): --NAME for each row, with its help and
// its default. A value is checked as the configuration file's are; a bad one is a usage error of one line
// ("--threads: expected 1-256").
#pragma once

#include "common/tool_error.h"

#include "server/ops/option_table.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace blockpage::tool {

namespace detail {

// The default as help shows it: the row's words, else the settings' value when it says something.
inline std::string DefaultText(std::string_view given, const ops::OptionValue& value) {
    if (!given.empty()) return std::string(given);
    if (const auto* number = std::get_if<std::uint32_t>(&value)) return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

} // namespace detail

// Adds the rows' options to command; the values given go into settings, which must outlive the parse.
template <class Settings>
void AddOptionTable(CLI::App& command, std::span<const ops::Option<Settings>> table, Settings& settings) {
    for (const ops::Option<Settings>& option : table) {
        const std::string flag = "--" + std::string(option.name);
        const auto store = [&settings, &option, flag](ops::OptionValue value) {
            if (const std::string error = ops::ValueError(option.check, value); !error.empty())
                ThrowUsage(ops::OptionError(flag, error));
            option.set(settings, std::move(value));
        };
        const std::string help(option.help);
        CLI::Option* added = nullptr;
        switch (option.type) {
        case ops::OptionType::kFlag:
            // --NAME, or --NAME=false against a file's NAME = true.
            added = command.add_flag_function(
                flag, [store](std::int64_t count) { store(count > 0); }, help);
            break;
        case ops::OptionType::kNumber:
            added = command.add_option_function<std::uint32_t>(
                flag, [store](const std::uint32_t& number) { store(number); }, help);
            break;
        case ops::OptionType::kText:
        case ops::OptionType::kPath:
            added = command.add_option_function<std::string>(
                flag, [store](const std::string& text) { store(text); }, help);
            break;
        case ops::OptionType::kTextList:
            added = command
                        .add_option_function<std::vector<std::string>>(
                            flag, [store](const std::vector<std::string>& texts) { store(texts); }, help)
                        ->take_all()
                        ->allow_extra_args(false);
            break;
        }
        if (const std::string text = detail::DefaultText(option.defaultText, option.get(settings)); !text.empty())
            added->default_str(text);
    }
}

// Whether the command line gave the option NAME (it wins over a configuration file).
inline bool GivenOnCommandLine(const CLI::App& command, std::string_view name) {
    return command.count("--" + std::string(name)) > 0;
}

} // namespace blockpage::tool
