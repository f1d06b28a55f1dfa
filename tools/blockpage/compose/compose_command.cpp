/*
 * Defines the "compose" subcommand, which makes one notification page and writes it to a file or
 * to standard output. AddComposeCommand registers one nested subcommand for each feature, and all
 * of them write into one shared ComposeOptions. After parsing, the callback finds the feature that
 * was chosen and calls RunCompose. That function first turns the texts into a language, a verdict
 * and paths, then opens a module session, composes the page, closes the session and only then
 * writes the result.
 */
#include "command_options.h"
#include "commands.h"
#include "common/languages.h"
#include "common/output.h"
#include "common/page_composer.h"
#include "common/paths.h"
#include "common/session.h"
#include "common/verdict_options.h"

#include <blockpage_host/text.h>

#include <map>
#include <system_error>

namespace blockpage::tool {

namespace {

// Filled by the command line parser through references, so the object must stay at one address
// from registration until the command has run.
struct ComposeOptions {
    HostChoice host;
    // Set by the callback of AddComposeCommand just before RunCompose, which dereferences it
    // without a test.
    const FeatureInfo* feature = nullptr;
    std::string language = "en";
    std::optional<std::string> templateFile; // one template file instead of the feature's in the folder
    std::optional<std::string> out;
    VerdictTexts verdict;
};

// Registers the options one feature understands. The verdict fields of the other features get no
// option and keep the defaults of Verdict.
void AddFeatureOptions(CLI::App& command, const FeatureInfo& feature, ComposeOptions& options) {
    command.add_option("--url", options.verdict.url,
                       "Blocked address (default: " + std::string(feature.sampleUrl) + ")");
    command.add_option("--lang", options.language, "Language: a folder name (en, de, ar, ...) or the host's code")
        ->capture_default_str();
    command.add_option("--template", options.templateFile,
                       "Compose from this template file instead of the feature's file in the templates folder");
    command.add_option("--out", options.out, "Write the page to this file (default: standard output)")
        ->check(kFileName);
    switch (feature.feature) {
    case Feature::kInternetUsageControl:
        command.add_option("--reason", options.verdict.reason,
                           "Reason: " + Choices(InternetUsageReasons()) + ", or a number (default: day-limit)");
        break;
    case Feature::kAntiPhishing:
        command.add_option("--detect-source", options.verdict.detectSource,
                           "Detection source: " + Choices(PhishingDetectSources()) +
                               ", or a number 0-255 (default: database)");
        break;
    case Feature::kAntiMalware:
        command.add_option("--detect-type", options.verdict.detectType,
                           "Detection type: " + Choices(MalwareDetectTypes()) +
                               ", or a number 0-255 (default: database)");
        break;
    case Feature::kWebSiteControl:
        command.add_option("--verdict-reason", options.verdict.verdictReason,
                           "Verdict reason: " + Choices(SiteVerdictReasons()) +
                               ", or a number (default: category with --category, else black-list)");
        // Each --category takes exactly one value, so a word after it is not swallowed as another
        // category; repeating the option adds to the list.
        command
            .add_option("--category", options.verdict.categories,
                        "A matched category ID:REASON (REASON: " + Choices(CategoryReasons()) +
                            " or a number); repeatable, in order")
            ->take_all()
            ->allow_extra_args(false);
        break;
    default:
        break;
    }
    if (feature.feature == Feature::kAntiPhishing || feature.feature == Feature::kAntiMalware ||
        feature.feature == Feature::kWebSiteControl) {
        command.add_option("--false-positive-url", options.verdict.falsePositiveUrl,
                           "Address of the false-alarm report link (default: " + std::string(kSampleFalsePositiveUrl) +
                               ")");
    }
    AddHostOptions(command, options.host);
    AddStrictOption(command, options.host);
}

namespace fs = std::filesystem;

// Parses the verdict texts and fills in the sample addresses. The tests look at whether an option
// was given, not at whether its text is empty. The sample report link is set even for features
// that have no --false-positive-url option.
Verdict MakeVerdict(const ComposeOptions& options) {
    ParseResult<Verdict> parsed = ParseVerdict(options.verdict, "--");
    if (!parsed) ThrowUsage(parsed.Error());
    // Value() is called on an rvalue, so the verdict can be moved out of parsed, which is not used
    // again.
    Verdict verdict = std::move(parsed).Value();
    if (!options.verdict.url) verdict.url = std::string(options.feature->sampleUrl);
    if (!options.verdict.falsePositiveUrl) verdict.falsePositiveUrl = std::string(kSampleFalsePositiveUrl);
    return verdict;
}

// The language and the verdict are checked before the session opens, so a mistake in them is
// reported as a usage error without starting the module.
ExitStatus RunCompose(const ComposeOptions& options) {
    const FeatureInfo& feature = *options.feature;
    const ParseResult<const host::Language*> language = ParseLanguage(options.language);
    if (!language) ThrowUsage(language.Error());
    const Verdict verdict = MakeVerdict(options);

    // One template file stands in for the feature's file in the templates folder.
    fs::path templates;
    std::map<Feature, std::string> overrides;
    if (options.templateFile) {
        if (options.templateFile->empty()) ThrowUsage("--template needs a file name");
        // The path is made absolute before it is split, because a bare "page.html" has an empty
        // parent path. With "t/page.html" the templates folder becomes the absolute path of t, and
        // the override maps this feature to "page.html". The folder from the host options is not
        // consulted in this case.
        const fs::path file = fs::absolute(host::PathFromUtf8(*options.templateFile));
        templates = file.parent_path();
        overrides[feature.feature] = host::PathToUtf8(file.filename());
    } else {
        templates = TemplatesFolder(options.host.templates);
    }
    SessionOptions sessionOptions;
    sessionOptions.module = ModulePath(options.host.module);
    sessionOptions.translations = TranslationsFolder(options.host.translations);
    sessionOptions.productType = options.host.productType;
    sessionOptions.trace = options.host.trace;
    std::optional<fs::path> out;
    if (options.out) out = host::PathFromUtf8(*options.out);

    // Both results are declared outside the block because they are needed after the session has
    // ended.
    std::string page;
    std::vector<std::string> notWhole;
    {
        // The session must be configured before the composer uses it. The composer is declared
        // after the session and is therefore destroyed first.
        ModuleSession session(sessionOptions);
        session.Configure(templates, overrides);
        PageComposer composer(session);
        page = composer.Compose(feature, **language, verdict);
        notWhole = composer.NotWhole();
    }
    // This comes before the write: when ReportNotWhole returns true, the command fails and no page
    // is written, so an existing output file is left alone.
    if (ReportNotWhole(notWhole, options.host.strict)) return ExitStatus::kFailed;
    WriteResult(out, page);
    return ExitStatus::kOk;
}

} // namespace

// The callback holds the shared pointer to State, which keeps the option targets alive after this
// function returns.
void AddComposeCommand(CLI::App& app) {
    struct State {
        ComposeOptions options;
        std::string unknownFeature;
        std::vector<std::pair<CLI::App*, const FeatureInfo*>> featureCommands;
    };
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand("compose", "Compose one notification page of a FEATURE");
    // A word that matches no feature subcommand lands in this positional, which lets the callback
    // name it in its message.
    command->add_option("FEATURE", state->unknownFeature, "One of: " + FeatureNames());
    // Zero is allowed so that a missing feature reaches the callback and gets the message with the
    // list of names. The upper limit of one keeps two features from writing into the same options.
    command->require_subcommand(0, 1);
    for (const FeatureInfo& feature : Features()) {
        CLI::App* featureCommand =
            command->add_subcommand(std::string(feature.name), std::string(feature.title) + " page");
        AddFeatureOptions(*featureCommand, feature, state->options);
        // The stored pointers refer to the elements of Features(), not to copies, so that table
        // must outlive the command.
        state->featureCommands.emplace_back(featureCommand, &feature);
    }
    RunsWith(*command, [state] {
        for (const auto& [featureCommand, feature] : state->featureCommands) {
            if (featureCommand->parsed()) state->options.feature = feature;
        }
        if (!state->options.feature) {
            if (state->unknownFeature.empty()) ThrowUsage("compose needs a FEATURE: one of " + FeatureNames());
            ThrowUsage("unknown feature '" + state->unknownFeature + "'; the features are " + FeatureNames());
        }
        return RunCompose(state->options);
    });
}

} // namespace blockpage::tool
