#include "command_options.h"
#include "commands.h"
#include "common/output.h"
#include "common/paths.h"
#include "pages/languages.h"
#include "pages/page_composer.h"
#include "pages/session.h"
#include "pages/verdict_options.h"

#include <blockpage_host/text.h>

#include <map>
#include <system_error>

namespace blockpage::tool {

namespace {

struct ComposeOptions {
    HostChoice host;
    const pages::FeatureInfo* feature = nullptr;
    std::string language = "en";
    std::optional<std::string> templateFile; // one template file instead of the feature's in the folder
    std::optional<std::string> out;
    pages::VerdictTexts verdict;
};

void AddFeatureOptions(CLI::App& command, const pages::FeatureInfo& feature, ComposeOptions& options) {
    command.add_option("--url", options.verdict.url,
                       "Blocked address (default: " + std::string(feature.sampleUrl) + ")");
    command.add_option("--lang", options.language, "Language: a folder name (en, de, ar, ...) or the host's code")
        ->capture_default_str();
    command.add_option("--template", options.templateFile,
                       "Compose from this template file instead of the feature's file in the templates folder");
    command.add_option("--out", options.out, "Write the page to this file (default: standard output)")
        ->check(kFileName);
    switch (feature.feature) {
    case pages::Feature::kInternetUsageControl:
        command.add_option("--reason", options.verdict.reason,
                           "Reason: " + Choices(pages::InternetUsageReasons()) + ", or a number (default: day-limit)");
        break;
    case pages::Feature::kAntiPhishing:
        command.add_option("--detect-source", options.verdict.detectSource,
                           "Detection source: " + Choices(pages::PhishingDetectSources()) +
                               ", or a number 0-255 (default: database)");
        break;
    case pages::Feature::kAntiMalware:
        command.add_option("--detect-type", options.verdict.detectType,
                           "Detection type: " + Choices(pages::MalwareDetectTypes()) +
                               ", or a number 0-255 (default: database)");
        break;
    case pages::Feature::kWebSiteControl:
        command.add_option("--verdict-reason", options.verdict.verdictReason,
                           "Verdict reason: " + Choices(pages::SiteVerdictReasons()) +
                               ", or a number (default: category with --category, else black-list)");
        command
            .add_option("--category", options.verdict.categories,
                        "A matched category ID:REASON (REASON: " + Choices(pages::CategoryReasons()) +
                            " or a number); repeatable, in order")
            ->take_all()
            ->allow_extra_args(false);
        break;
    default:
        break;
    }
    if (feature.feature == pages::Feature::kAntiPhishing || feature.feature == pages::Feature::kAntiMalware ||
        feature.feature == pages::Feature::kWebSiteControl) {
        command.add_option(
            "--false-positive-url", options.verdict.falsePositiveUrl,
            "Address of the false-alarm report link (default: " + std::string(pages::kSampleFalsePositiveUrl) + ")");
    }
    AddHostOptions(command, options.host);
    AddStrictOption(command, options.host);
}

namespace fs = std::filesystem;

pages::Verdict MakeVerdict(const ComposeOptions& options) {
    host::Result<pages::Verdict> parsed = pages::ParseVerdict(options.verdict, "--");
    if (!parsed) ThrowUsage(parsed.Error());
    pages::Verdict verdict = std::move(parsed).Value();
    if (!options.verdict.url) verdict.url = std::string(options.feature->sampleUrl);
    if (!options.verdict.falsePositiveUrl) verdict.falsePositiveUrl = std::string(pages::kSampleFalsePositiveUrl);
    return verdict;
}

ExitStatus RunCompose(const ComposeOptions& options) {
    const pages::FeatureInfo& feature = *options.feature;
    const host::Result<const host::Language*> language = pages::ParseLanguage(options.language);
    if (!language) ThrowUsage(language.Error());
    const pages::Verdict verdict = MakeVerdict(options);

    // One template file stands in for the feature's file in the templates folder.
    fs::path templates;
    std::map<pages::Feature, std::string> overrides;
    if (options.templateFile) {
        if (options.templateFile->empty()) ThrowUsage("--template needs a file name");
        const fs::path file = fs::absolute(host::PathFromUtf8(*options.templateFile));
        templates = file.parent_path();
        overrides[feature.feature] = host::PathToUtf8(file.filename());
    } else {
        templates = TemplatesFolder(options.host.templates);
    }
    pages::SessionOptions sessionOptions;
    sessionOptions.module = ModulePath(options.host.module);
    sessionOptions.translations = TranslationsFolder(options.host.translations);
    sessionOptions.productType = options.host.productType;
    sessionOptions.trace = options.host.trace;
    std::optional<fs::path> out;
    if (options.out) out = host::PathFromUtf8(*options.out);

    std::string page;
    std::vector<std::string> notWhole;
    {
        pages::ModuleSession session(sessionOptions);
        session.Configure(templates, overrides);
        pages::PageComposer composer(session);
        page = composer.Compose(feature, **language, verdict);
        notWhole = composer.NotWhole();
    }
    if (pages::ReportNotWhole(notWhole, options.host.strict)) return ExitStatus::kFailed;
    WriteResult(out, page);
    return ExitStatus::kOk;
}

} // namespace

void AddComposeCommand(CLI::App& app) {
    struct State {
        ComposeOptions options;
        std::string unknownFeature;
        std::vector<std::pair<CLI::App*, const pages::FeatureInfo*>> featureCommands;
    };
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("compose", "Compose one notification page of a FEATURE");
    command->add_option("FEATURE", state->unknownFeature, "One of: " + pages::FeatureNames());
    command->require_subcommand(0, 1);
    for (const pages::FeatureInfo& feature : pages::Features()) {
        CLI::App* featureCommand =
            command->add_subcommand(std::string(feature.name), std::string(feature.title) + " page");
        AddFeatureOptions(*featureCommand, feature, state->options);
        state->featureCommands.emplace_back(featureCommand, &feature);
    }
    RunsWith(*command, [state] {
        for (const auto& [featureCommand, feature] : state->featureCommands) {
            if (featureCommand->parsed()) state->options.feature = feature;
        }
        if (!state->options.feature) {
            if (state->unknownFeature.empty()) ThrowUsage("compose needs a FEATURE: one of " + pages::FeatureNames());
            ThrowUsage("unknown feature '" + state->unknownFeature + "'; the features are " + pages::FeatureNames());
        }
        return RunCompose(state->options);
    });
}

} // namespace blockpage::tool
