#include "command_options.h"

#include <utility>

namespace blockpage::tool {

// CLI11 reads an empty result as accepted and any other text as the error message.
const CLI::Validator
    kFileName([](const std::string& value) { return value.empty() ? std::string("needs a file name") : std::string(); },
              "");

std::string Choices(std::span<const pages::NamedValue> names) {
    std::string text;
    for (const pages::NamedValue& named : names)
        text += (text.empty() ? "" : ", ") + std::string(named.name);
    return text;
}

void AddModuleOption(CLI::App& command, std::optional<std::string>& module) {
    command.add_option("--module", module, std::string(kModuleHelp))->check(kFileName);
}

void AddHostOptions(CLI::App& command, HostChoice& host) {
    command.add_option("--templates", host.templates, std::string(kTemplatesHelp));
    command.add_option("--translations", host.translations, std::string(kTranslationsHelp));
    AddModuleOption(command, host.module);
    // The default that --help shows is the field's value at the moment of this call.
    command.add_option("--product-type", host.productType, std::string(kProductTypeHelp))->capture_default_str();
    command.add_flag("--trace", host.trace, std::string(kTraceHelp));
}

void AddStrictOption(CLI::App& command, HostChoice& host) {
    command.add_flag("--strict", host.strict,
                     "Fail (exit 1) when a page is not whole: a token left on it, or a text the translation lacks");
}

const pages::FeatureInfo& FeatureNamed(const std::string& name) {
    const pages::FeatureInfo* feature = pages::FindFeature(name);
    if (!feature) ThrowUsage("unknown feature '" + name + "'; the features are " + pages::FeatureNames());
    return *feature;
}

void RunsWith(CLI::App& command, std::function<ExitStatus()> run) {
    // run is moved into the callback because it is called during the parse, after this function
    // has returned.
    command.callback([run = std::move(run)] {
        const ExitStatus status = run();
        if (status != ExitStatus::kOk) throw CLI::RuntimeError(static_cast<int>(status));
    });
}

} // namespace blockpage::tool
