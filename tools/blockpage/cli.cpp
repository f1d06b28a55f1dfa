#include "cli.h"

#include "commands.h"
#include "features.h"
#include "template_check.h"
#include "verdict_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace blockpage::tool {

namespace {

// A file or folder option given as an empty text names nothing: a usage error, not a failure to write or load.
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

// For the commands that write pages and can fail on one that is not whole (serve answers it regardless).
void AddStrictOption(CLI::App& command, HostChoice& host) {
    command.add_flag("--strict", host.strict,
                     "Fail (exit 1) when a page is not whole: a token left on it, or a text the translation lacks");
}

const FeatureInfo& FeatureNamed(const std::string& name) {
    const FeatureInfo* feature = FindFeature(name);
    if (!feature) ThrowUsage("unknown feature '" + name + "'; the features are " + FeatureNames());
    return *feature;
}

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

} // namespace

ExitStatus RunCommandLine(const std::vector<std::string>& arguments) {
    CLI::App app("Composes the module's notification pages and placeholders, checks templates and translations.",
                 "blockpage");
    app.require_subcommand(1);
    app.get_formatter()->column_width(34);

    ComposeOptions compose;
    std::string unknownFeature;
    CLI::App* composeCommand = app.add_subcommand("compose", "Compose one notification page of a FEATURE");
    composeCommand->add_option("FEATURE", unknownFeature, "One of: " + FeatureNames());
    composeCommand->require_subcommand(0, 1);
    std::vector<std::pair<CLI::App*, const FeatureInfo*>> featureCommands;
    for (const FeatureInfo& feature : Features()) {
        CLI::App* command =
            composeCommand->add_subcommand(std::string(feature.name), std::string(feature.title) + " page");
        AddFeatureOptions(*command, feature, compose);
        featureCommands.emplace_back(command, &feature);
    }

    PlaceholderOptions placeholder;
    CLI::App* placeholderCommand =
        app.add_subcommand("placeholder", "Write the placeholder the module answers for a blocked RESOURCE and print "
                                          "its content type");
    placeholderCommand->add_option("RESOURCE", placeholder.resource, "Address of the blocked image or movie")
        ->required();
    placeholderCommand
        ->add_option("--out", placeholder.out,
                     "Write the body to this file and the content type to standard output (default: "
                     "body to standard output, content type to standard error)")
        ->check(kFileName);
    AddModuleOption(*placeholderCommand, placeholder.module);

    GalleryOptions gallery;
    CLI::App* galleryCommand = app.add_subcommand(
        "gallery", "Compose every feature in every language for representative verdicts, with an index.html");
    galleryCommand->add_option("--out", gallery.out, "Folder to write the pages to")
        ->capture_default_str()
        ->check(kFileName);
    galleryCommand->add_flag("--screenshots", gallery.screenshots, "Also write a PNG of each page (headless Chromium)");
    galleryCommand->add_option("--browser", gallery.browser,
                               "Chromium to take the screenshots with (default: $BLOCKPAGE_CHROMIUM, else chromium "
                               "on PATH)");
    galleryCommand
        ->add_option("--screenshot-timeout", gallery.screenshotTimeout,
                     "Seconds the browser may take for one screenshot before it is stopped and the next page goes on")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    AddHostOptions(*galleryCommand, gallery.host);
    AddStrictOption(*galleryCommand, gallery.host);

    CheckOptions check;
    std::optional<std::string> checkFeature;
    CLI::App* checkCommand = app.add_subcommand(
        "check", std::string("Check templates (tokens") + (HtmlRulesBuilt() ? ", HTML rules" : "") +
                     ") and translations (keys, texts); PATH:LINE:COL: error|warning: message" +
                     (HtmlRulesBuilt() ? "" : " (this build leaves the HTML rules out: it has no HTML parser)"));
    checkCommand->add_option("--templates", check.templates,
                             "Templates folder (default: $BLOCKPAGE_TEMPLATES, else the bundled samples)");
    checkCommand->add_option("--translations", check.translations,
                             "Translations folder (default: $BLOCKPAGE_TRANSLATIONS, else the bundled samples)");
    checkCommand->add_option("--product-type", check.productType, "Product type whose product name is needed")
        ->capture_default_str();
    checkCommand->add_option("--feature", checkFeature, "Check only this feature's template and translations");
    checkCommand->add_flag("--strict", check.strict, "Fail (exit 1) on warnings too, not only on errors");

    std::optional<std::string> tokensFeature;
    CLI::App* tokensCommand = app.add_subcommand(
        "tokens", "List every token the module fills, per feature: at which stage and from which key or field");
    tokensCommand->add_option("FEATURE", tokensFeature, "Only this feature: one of " + FeatureNames());

    ServeOptions serve;
    CLI::App* serveCommand = app.add_subcommand(
        "serve", "Serve block pages over HTTP: /FEATURE?url=...&lang=... with the verdict options as query "
                 "parameters, for proxies (Squid deny_info), redirectors and DNS sinkholes");
    serveCommand
        ->add_option("--listen", serve.listen,
                     "ADDR:PORT to listen on, IPv4 or [IPv6]; repeatable; port 0 picks a free port (default: "
                     "127.0.0.1:8080). The first lines printed are 'listening on http://ADDR:PORT/'")
        ->take_all()
        ->allow_extra_args(false);
    serveCommand->add_option("--threads", serve.threads, "Threads that serve requests")->capture_default_str();
    serveCommand
        ->add_option("--default-lang", serve.defaultLanguage,
                     "Language when neither lang= nor Accept-Language names one with a translation folder")
        ->capture_default_str();
    serveCommand->add_option("--sinkhole", serve.sinkhole,
                             "Answer every other path of every host name as a block of this FEATURE, with the "
                             "address rebuilt from the Host header (for DNS sinkholes)");
    serveCommand->add_option("--status", serve.status, "HTTP status of pages (451, or 200 for sinkholes)")
        ->capture_default_str();
    serveCommand->add_flag("--quiet", serve.quiet, "No access log on standard output");
    serveCommand
        ->add_option("--max-connections", serve.maxConnections,
                     "Open connections at most; more wait in the listen queue")
        ->capture_default_str();
    serveCommand->add_option("--header-timeout", serve.headerTimeout, "Seconds a client has to send its headers")
        ->capture_default_str();
    serveCommand
        ->add_option("--idle-timeout", serve.idleTimeout,
                     "Seconds a keep-alive connection may wait for its next request")
        ->capture_default_str();
    AddHostOptions(*serveCommand, serve.host);
    serveCommand->footer(
        "Answers: the page (403, text/html) for documents and frames; the module's GIF for images and its SWF for "
        "embed, object and .swf (200); an empty body of the right type for scripts, styles and other "
        "sub-resources (200); JSON for fetches that accept it (403). Chosen by Sec-Fetch-Dest, then Accept, then "
        "the blocked address's extension. /healthz answers 200. SIGTERM or SIGINT stop after the requests in "
        "flight; SIGHUP reloads templates and translations (changed files are picked up within a second).");

    // A first word that names no subcommand is most likely a misspelt one.
    if (!arguments.empty() && !arguments.front().empty() && arguments.front().front() != '-') {
        const auto commands = app.get_subcommands([](CLI::App*) { return true; });
        const bool known = std::any_of(commands.begin(), commands.end(),
                                       [&](CLI::App* command) { return command->get_name() == arguments.front(); });
        if (!known) {
            ThrowUsage("unknown subcommand '" + arguments.front() +
                       "'; the subcommands are compose, placeholder, "
                       "gallery, check, tokens and serve");
        }
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return ExitStatus::kOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return ExitStatus::kOk;
    } catch (const CLI::ParseError& error) {
        ThrowUsage(std::string(error.what()) + " (see blockpage --help)");
    }

    if (composeCommand->parsed()) {
        for (const auto& [command, feature] : featureCommands) {
            if (command->parsed()) compose.feature = feature;
        }
        if (!compose.feature) {
            if (unknownFeature.empty()) ThrowUsage("compose needs a FEATURE: one of " + FeatureNames());
            ThrowUsage("unknown feature '" + unknownFeature + "'; the features are " + FeatureNames());
        }
        return RunCompose(compose);
    }
    if (placeholderCommand->parsed()) return RunPlaceholder(placeholder);
    if (galleryCommand->parsed()) return RunGallery(gallery);
    if (tokensCommand->parsed()) {
        TokensOptions tokens;
        if (tokensFeature) tokens.feature = &FeatureNamed(*tokensFeature);
        return RunTokens(tokens);
    }
    if (serveCommand->parsed()) return RunServe(serve);
    if (checkFeature) check.feature = &FeatureNamed(*checkFeature);
    return RunCheck(check);
}

} // namespace blockpage::tool
