/*
 * Composes one page from options that are already filled in and writes it out. RunCompose resolves
 * the language, the verdict and the paths, runs a module session in a block of its own and writes
 * the page after that block. It is declared outside the unnamed namespace, so other files can call
 * it, while MakeVerdict serves it alone.
 */
#include "commands.h"
#include "languages.h"
#include "output.h"
#include "page_composer.h"
#include "paths.h"
#include "session.h"
#include "verdict_options.h"

#include <blockpage_host/text.h>

#include <map>
#include <system_error>

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

Verdict MakeVerdict(const ComposeOptions& options) {
    Verdict verdict = ParseVerdict(options.verdict, "--");
    // A sample address stands in only for an option that was not given.
    if (!options.verdict.url) verdict.url = std::string(options.feature->sampleUrl);
    if (!options.verdict.falsePositiveUrl) verdict.falsePositiveUrl = std::string(kSampleFalsePositiveUrl);
    return verdict;
}

} // namespace

// options.feature must point to a feature, since it is dereferenced at once.
ExitStatus RunCompose(const ComposeOptions& options) {
    const FeatureInfo& feature = *options.feature;
    const host::Language& language = ParseLanguage(options.language);
    const Verdict verdict = MakeVerdict(options);

    // One template file stands in for the feature's file in the templates folder.
    fs::path templates;
    std::map<Feature, std::string> overrides;
    if (options.templateFile) {
        if (options.templateFile->empty()) ThrowUsage("--template needs a file name");
        const fs::path file = fs::absolute(host::PathFromUtf8(*options.templateFile));
        templates = file.parent_path();
        // Only the file name goes into the override, because its folder has already become the
        // templates folder.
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

    std::string page;
    std::vector<std::string> notWhole;
    {
        ModuleSession session(sessionOptions);
        session.Configure(templates, overrides);
        PageComposer composer(session);
        page = composer.Compose(feature, language, verdict);
        notWhole = composer.NotWhole();
    }
    // A page that is refused here is never written.
    if (ReportNotWhole(notWhole, options.host.strict)) return ExitStatus::kFailed;
    WriteResult(out, page);
    return ExitStatus::kOk;
}

} // namespace blockpage::tool
