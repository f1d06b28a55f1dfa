/*
 * Checks every feature's template, then the translations, printing one line per problem and a
 * summary at the end. A template that is missing or cannot be read counts as one problem and the
 * loop goes on, so a single run shows the problems of all features. The exit status depends only
 * on the count.
 */
#include "commands.h"
#include "paths.h"
#include "template_check.h"
#include "translation_check.h"

#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

} // namespace

ExitStatus RunCheck(const CheckOptions& options) {
    const fs::path templates = TemplatesFolder(options.templates);
    const fs::path translations = TranslationsFolder(options.translations);
    std::size_t problems = 0;

    for (const FeatureInfo& feature : Features()) {
        const fs::path file = templates / feature.templateFile;
        const std::string name = "templates/" + std::string(feature.templateFile);
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone is not called
        // missing here but goes on to ReadRegularFile. The error_code form keeps a failed lookup
        // from throwing.
        if (!fs::exists(fs::symlink_status(file, error))) {
            Print(name + ": missing; " + std::string(feature.name) + " has no template");
            ++problems;
            continue;
        }
        // A FIFO or a device is refused before it could block; the module reads nothing longer than a page.
        const host::FileContent content = host::ReadRegularFile(file, UINT32_MAX);
        if (oru::Failed(content.result)) {
            // Cuts the full path and two more characters from the front, since the line already
            // names the file. This relies on the error starting that way: substr throws when the
            // text is shorter than the cut.
            Print(name + ": cannot be read: " + content.error.substr(host::PathToUtf8(file).size() + 2));
            ++problems;
            continue;
        }
        const std::string& text = content.bytes;
        for (const std::string& problem : CheckTemplate(feature, text)) {
            Print(name + ": " + problem);
            ++problems;
        }
    }

    const TranslationReport report = CheckTranslations(translations, options.productType);
    for (const std::string& problem : report.problems)
        Print("translations/" + problem);
    problems += report.problems.size();

    std::string languages;
    for (const std::string& language : report.languages)
        languages += (languages.empty() ? "" : ", ") + language;
    if (problems == 0) {
        Print("check: clean: " + std::to_string(Features().size()) + " templates, " +
              std::to_string(report.languages.size()) + " languages (" + languages + ")");
    } else {
        Print("check: " + std::to_string(problems) + (problems == 1 ? " problem" : " problems"));
    }
    std::fflush(stdout);
    return problems == 0 ? ExitStatus::kOk : ExitStatus::kFailed;
}

} // namespace blockpage::tool
