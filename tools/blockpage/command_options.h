// What the subcommands' command lines share: the host options (module, templates, translations, product type,
// trace, strict), file-name checks, feature names, and how a command hands its exit status out.
#pragma once

#include "common/tool_error.h"
#include "pages/feature_list.h"
#include "pages/verdict_options.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace blockpage::tool {

// Where the module, the templates and the translations are, and how the host is set up.
struct HostChoice {
    std::optional<std::string> module;
    std::optional<std::string> templates;
    std::optional<std::string> translations;
    std::string productType = "Home";
    bool trace = false;
    bool strict = false; // a page that is not whole (tokens left, texts missing) fails
};

// The help of the host options, for AddHostOptions and for serve's option table.
inline constexpr std::string_view kTemplatesHelp =
    "Templates folder (default: $BLOCKPAGE_TEMPLATES, else the bundled samples)";
inline constexpr std::string_view kTranslationsHelp =
    "Translations folder: <language>/<name>.json and categories.json (default: $BLOCKPAGE_TRANSLATIONS, else the "
    "bundled samples)";
inline constexpr std::string_view kModuleHelp =
    "Module library to load (default: $BLOCKPAGE_MODULE, else the one next to this program)";
inline constexpr std::string_view kProductTypeHelp = "Value of %ProductType% in the host's environment";
inline constexpr std::string_view kTraceHelp = "Write the module's trace records to standard error";

// A file or folder option given as an empty text names nothing: a usage error, not a failure to write or load.
extern const CLI::Validator kFileName;

// "day-limit, forbidden-period, outage".
std::string Choices(std::span<const pages::NamedValue> names);

void AddModuleOption(CLI::App& command, std::optional<std::string>& module);
void AddHostOptions(CLI::App& command, HostChoice& host);
// For the commands that write pages and can fail on one that is not whole (serve answers it regardless).
void AddStrictOption(CLI::App& command, HostChoice& host);

// The feature of that name; a usage error naming the features when there is none.
const pages::FeatureInfo& FeatureNamed(const std::string& name);

// Runs run when the command line chose command; a status other than kOk ends the parse with it.
void RunsWith(CLI::App& command, std::function<ExitStatus()> run);

} // namespace blockpage::tool
