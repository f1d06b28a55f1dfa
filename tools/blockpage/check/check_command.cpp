#include "check/translation_check.h"
#include "command_options.h"
#include "commands.h"
#include "common/paths.h"
#include "pages/template_check.h"
#include "pages/text_position.h"

#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace blockpage::tool {

namespace {

using pages::CheckTemplate;
using pages::HtmlRulesBuilt;
using pages::PositionOf;
using pages::TextPosition;

struct CheckOptions {
    std::optional<std::string> templates;
    std::optional<std::string> translations;
    std::string productType = "Home";
    const pages::FeatureInfo* feature = nullptr; // only this feature's template and translation files
    bool strict = false;                         // warnings fail too
};

namespace fs = std::filesystem;

// A folder as the command line gave it (else as the tool found it), ready to take a file name.
std::string Prefix(const std::optional<std::string>& given, const fs::path& found) {
    // Keeps the folder as it was typed, so that printed paths match the command line: "tpl" gives
    // "tpl/", and "tpl/" stays. An empty prefix gets no slash, which would turn a relative name
    // into one from the root.
    std::string prefix = given ? *given : host::PathToUtf8(found);
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    return prefix;
}

struct Counts {
    std::size_t errors = 0;
    std::size_t warnings = 0;
};

void Print(const PlacedFinding& finding, Counts& counts) {
    const bool error = finding.severity == Severity::kError;
    // Counts as it prints, so a finding passed here must not be counted by the caller as well.
    ++(error ? counts.errors : counts.warnings);
    // One line of a readable length, whatever the message quotes from the file.
    std::printf("%s:%zu:%zu: %s: %s\n", finding.file.c_str(), finding.line, finding.column, error ? "error" : "warning",
                host::Shorten(finding.message, 600).c_str());
}

// Findings printed for one template; the rest are counted.
constexpr std::size_t kShownPerFile = 1000;

// The place of each finding, from one pass over the text whatever their number.
std::vector<TextPosition> PositionsOf(std::string_view text, const Findings& findings) {
    // Sorts indices, not the findings: the walk goes forward through the text, while each position
    // is stored under its finding's own index, so the result lines up with findings.
    std::vector<std::size_t> order(findings.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return findings[a].offset < findings[b].offset; });
    std::vector<TextPosition> positions(findings.size());
    TextPosition position;
    std::size_t at = 0;
    for (const std::size_t i : order) {
        // An offset past the end is placed at the end. As the order is ascending, offset is never
        // below at, and the subtraction cannot wrap.
        const std::size_t offset = std::min(findings[i].offset, text.size());
        const TextPosition step = PositionOf(text.substr(at, offset - at), offset - at);
        // The step is relative to the last place. From 3:5, a step of 1:4 stays on the line and
        // gives 3:8; a step of 2:4 crosses a line end, so its column stands alone and gives 4:4.
        // The column must be set before the line is moved on.
        position.column = step.line > 1 ? step.column : position.column + step.column - 1;
        position.line += step.line - 1;
        at = offset;
        positions[i] = position;
    }
    return positions;
}

std::string Plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

ExitStatus RunCheck(const CheckOptions& options) {
    const fs::path templates = TemplatesFolder(options.templates);
    const fs::path translations = TranslationsFolder(options.translations);
    const std::string templatesPrefix = Prefix(options.templates, templates);
    const std::string translationsPrefix = Prefix(options.translations, translations);
    Counts counts;

    TranslationScope scope;
    for (const pages::FeatureInfo& feature : pages::Features()) {
        if (options.feature && options.feature != &feature) continue;
        scope.features.push_back(&feature);
        const fs::path file = templates / feature.templateFile;
        const std::string name = templatesPrefix + std::string(feature.templateFile);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(file, error))) {
            Print({name, 1, 1, Severity::kError, "missing: " + std::string(feature.name) + " has no template"}, counts);
            continue;
        }
        // A FIFO or a device is refused before it could block. A template is a page of a few kilobytes: past the
        // size cap of translations, the parser's tree and the findings would cost gigabytes and tell nothing more.
        const host::FileContent content = host::ReadRegularFile(file, host::kDefaultFileSizeLimit);
        if (oru::Failed(content.result)) {
            Print({name, 1, 1, Severity::kError,
                   "cannot be read: " + content.error.substr(host::PathToUtf8(file).size() + 2)},
                  counts);
            continue;
        }
        const std::string& text = content.bytes;
        for (std::string_view token : feature.optional) {
            if (text.find(token) != std::string::npos) scope.optionalTokensUsed.emplace_back(&feature, token);
        }
        const Findings findings = CheckTemplate(feature, text);
        const std::vector<TextPosition> positions = PositionsOf(text, findings);
        for (std::size_t i = 0; i < findings.size(); ++i) {
            if (i == kShownPerFile) {
                std::printf("%s: %zu more findings are not shown (the counts below hold them)\n", name.c_str(),
                            findings.size() - i);
            }
            const PlacedFinding placed{name, positions[i].line, positions[i].column, findings[i].severity,
                                       findings[i].message};
            if (i < kShownPerFile) {
                Print(placed, counts);
            } else {
                ++(placed.severity == Severity::kError ? counts.errors : counts.warnings);
            }
        }
    }

    const TranslationReport report = CheckTranslations(translations, options.productType, scope);
    for (PlacedFinding finding : report.findings) {
        finding.file = translationsPrefix + finding.file;
        Print(finding, counts);
    }

    std::string languages;
    for (const std::string& language : report.languages)
        languages += (languages.empty() ? "" : ", ") + language;
    if (counts.errors == 0 && counts.warnings == 0) {
        std::printf("check: clean: %s, %s (%s)\n", Plural(scope.features.size(), "template").c_str(),
                    Plural(report.languages.size(), "language").c_str(), languages.c_str());
    } else {
        std::printf("check: %s, %s\n", Plural(counts.errors, "error").c_str(),
                    Plural(counts.warnings, "warning").c_str());
    }
    std::fflush(stdout);
    const bool failed = counts.errors > 0 || (options.strict && counts.warnings > 0);
    return failed ? ExitStatus::kFailed : ExitStatus::kOk;
}

} // namespace

void AddCheckCommand(CLI::App& app) {
    struct State {
        CheckOptions options;
        std::optional<std::string> feature;
    };
    // The options below are bound to fields of this object and filled when the command line is
    // parsed, after this function has returned. The callback's copy of the pointer keeps it alive
    // until then.
    auto state = std::make_shared<State>();
    CLI::App* command = app.add_subcommand(
        "check", std::string("Check templates (tokens") + (HtmlRulesBuilt() ? ", HTML rules" : "") +
                     ") and translations (keys, texts); PATH:LINE:COL: error|warning: message" +
                     (HtmlRulesBuilt() ? "" : " (this build leaves the HTML rules out: it has no HTML parser)"));
    command->add_option("--templates", state->options.templates,
                        "Templates folder (default: $BLOCKPAGE_TEMPLATES, else the bundled samples)");
    command->add_option("--translations", state->options.translations,
                        "Translations folder (default: $BLOCKPAGE_TRANSLATIONS, else the bundled samples)");
    command->add_option("--product-type", state->options.productType, "Product type whose product name is needed")
        ->capture_default_str();
    command->add_option("--feature", state->feature, "Check only this feature's template and translations");
    command->add_flag("--strict", state->options.strict, "Fail (exit 1) on warnings too, not only on errors");

    RunsWith(*command, [state] {
        // Looked up only once parsing is done. RunCheck compares the pointer with the addresses of
        // the entries in Features(), so FeatureNamed must return one of those entries and not a
        // copy.
        if (state->feature) state->options.feature = &FeatureNamed(*state->feature);
        return RunCheck(state->options);
    });
}

} // namespace blockpage::tool
