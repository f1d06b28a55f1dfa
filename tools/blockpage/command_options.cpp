#include "command_options.h"

#include <utility>

namespace blockpage::tool {

const CLI::Validator
    kFileName([](const std::string& value) { return value.empty() ? std::string("needs a file name") : std::string(); },
              "");

std::string Choices(std::span<const NamedValue> names) {
    std::string text;
    for (const NamedValue& named : names)
        text += (text.empty() ? "" : ", ") + std::string(named.name);
    return text;
}

void AddModuleOption(CLI::App& command, std::optional<std::string>& module) {
    command
        .add_option("--module", module,
                    "Module library to load (default: $BLOCKPAGE_MODULE, else the one next to this program)")
        ->check(kFileName);
}

void AddHostOptions(CLI::App& command, HostChoice& host) {
    command.add_option("--templates", host.templates,
                       "Templates folder (default: $BLOCKPAGE_TEMPLATES, else the bundled samples)");
    command.add_option("--translations", host.translations,
                       "Translations folder: <language>/<name>.json and categories.json (default: "
                       "$BLOCKPAGE_TRANSLATIONS, else the bundled samples)");
    AddModuleOption(command, host.module);
    command.add_option("--product-type", host.productType, "Value of %ProductType% in the host's environment")
        ->capture_default_str();
    command.add_flag("--trace", host.trace, "Write the module's trace records to standard error");
}

void AddStrictOption(CLI::App& command, HostChoice& host) {
    command.add_flag("--strict", host.strict,
                     "Fail (exit 1) when a page is not whole: a token left on it, or a text the translation lacks");
}

const FeatureInfo& FeatureNamed(const std::string& name) {
    const FeatureInfo* feature = FindFeature(name);
    if (!feature) ThrowUsage("unknown feature '" + name + "'; the features are " + FeatureNames());
    return *feature;
}

void RunsWith(CLI::App& command, std::function<ExitStatus()> run) {
    command.callback([run = std::move(run)] {
        const ExitStatus status = run();
        if (status != ExitStatus::kOk) throw CLI::RuntimeError(static_cast<int>(status));
    });
}

} // namespace blockpage::tool
