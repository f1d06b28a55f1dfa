#include "command_options.h"
#include "commands.h"
#include "common/output.h"
#include "common/paths.h"
#include "gallery/gallery.h"
#include "gallery/html_text.h"
#include "gallery/screenshots.h"
#include "pages/languages.h"
#include "pages/page_composer.h"
#include "pages/session.h"

#include <blockpage_host/text.h>

#include <cstdio>
#include <system_error>

namespace blockpage::tool {

namespace {

// Filled by the command line parser. The initial values here double as the defaults that the help
// text shows.
struct GalleryOptions {
    HostChoice host;
    std::string out = "blockpage-gallery";
    bool screenshots = false;
    std::optional<std::string> browser;
    unsigned screenshotTimeout = 30; // seconds a browser may take for one page
};

namespace fs = std::filesystem;

GalleryVariant Variant(pages::Feature feature, std::string id, std::string label) {
    GalleryVariant variant;
    variant.feature = &pages::InfoOf(feature);
    variant.id = std::move(id);
    variant.label = std::move(label);
    variant.verdict.url = std::string(variant.feature->sampleUrl);
    variant.verdict.falsePositiveUrl = std::string(pages::kSampleFalsePositiveUrl);
    return variant;
}

// Messages go to stderr, so the one-line summary that RunGallery prints on stdout stays separate
// from them.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "blockpage: %s\n", host::Shorten(message, 600).c_str());
    std::fflush(stderr);
}

} // namespace

std::vector<GalleryVariant> GalleryVariants() {
    std::vector<GalleryVariant> variants;
    variants.push_back(Variant(pages::Feature::kFileDownloadControl, "blocked", "Blocked download"));
    variants.push_back(Variant(pages::Feature::kPersonalInfoControl, "blocked", "Personal information sent"));
    for (const auto& [name, label] :
         {std::pair{"day-limit", "Day limit used up"}, std::pair{"forbidden-period", "Forbidden time of day"},
          std::pair{"outage", "Outage period"}}) {
        GalleryVariant variant = Variant(pages::Feature::kInternetUsageControl, name, label);
        variant.verdict.internetUsageReason =
            static_cast<std::int32_t>(pages::ParseValue("reason", name, pages::InternetUsageReasons(), 0, 255).Value());
        variants.push_back(std::move(variant));
    }
    for (const auto& [name, label] :
         {std::pair{"database", "Database detection (red)"}, std::pair{"heuristic", "Heuristic detection (amber)"},
          std::pair{"cloud", "Cloud detection (red)"}}) {
        GalleryVariant variant = Variant(pages::Feature::kAntiPhishing, name, label);
        variant.verdict.detectSource = static_cast<std::uint8_t>(
            pages::ParseValue("detect source", name, pages::PhishingDetectSources(), 0, 255).Value());
        variants.push_back(std::move(variant));
    }
    for (const auto& [name, label] : {std::pair{"undefined", "Source undefined"}, std::pair{"database", "Database"},
                                      std::pair{"cloud", "Cloud"}, std::pair{"user-list", "User's list"}}) {
        GalleryVariant variant = Variant(pages::Feature::kAntiMalware, name, label);
        variant.verdict.detectType = static_cast<std::uint8_t>(
            pages::ParseValue("detect type", name, pages::MalwareDetectTypes(), 0, 255).Value());
        variants.push_back(std::move(variant));
    }
    GalleryVariant blackList = Variant(pages::Feature::kWebSiteControl, "black-list", "Black list (red)");
    blackList.verdict.verdictReason = 3;
    variants.push_back(std::move(blackList));
    GalleryVariant whiteList = Variant(pages::Feature::kWebSiteControl, "white-list", "Not on the white list (amber)");
    whiteList.verdict.verdictReason = 1;
    variants.push_back(std::move(whiteList));
    GalleryVariant categories = Variant(pages::Feature::kWebSiteControl, "categories", "Two categories (amber)");
    categories.verdict.verdictReason = 4;
    categories.verdict.categories = {{6, 2}, {7, 3}};
    variants.push_back(std::move(categories));
    GalleryVariant database =
        Variant(pages::Feature::kWebSiteControl, "category-database", "Category from the database (red)");
    database.verdict.verdictReason = 4;
    database.verdict.categories = {{2, 1}};
    database.verdict.url = "http://casino.example.com/";
    variants.push_back(std::move(database));
    return variants;
}

namespace {

ExitStatus RunGallery(const GalleryOptions& options) {
    const fs::path templates = TemplatesFolder(options.host.templates);
    const fs::path translations = TranslationsFolder(options.host.translations);
    std::optional<fs::path> browser;
    if (options.screenshots) {
        browser = FindBrowser(options.browser);
        if (!browser) ThrowUsage("--screenshots needs Chromium: install Debian's chromium or name it with --browser");
        std::error_code error;
        if (!fs::is_regular_file(*browser, error)) {
            ThrowUsage("the browser '" + host::PathToUtf8(*browser) + "' does not exist");
        }
    }
    const std::vector<const host::Language*> languages = pages::LanguagesIn(translations);
    if (languages.empty()) {
        ThrowUsage("the translations folder '" + host::PathToUtf8(translations) + "' holds no language folder");
    }
    const fs::path out = host::PathFromUtf8(options.out);
    MakeOutputFolder(out);

    pages::SessionOptions sessionOptions;
    sessionOptions.module = ModulePath(options.host.module);
    sessionOptions.translations = translations;
    sessionOptions.productType = options.host.productType;
    sessionOptions.trace = options.host.trace;

    const std::vector<GalleryVariant> variants = GalleryVariants();
    std::vector<GalleryPage> pages;
    std::size_t failures = 0;
    {
        pages::ModuleSession session(sessionOptions);
        session.Configure(templates);
        pages::PageComposer composer(session);
        for (const GalleryVariant& variant : variants) {
            for (const host::Language* language : languages) {
                GalleryPage page;
                page.variant = &variant;
                page.language = language;
                page.file = std::string(variant.feature->name) + "-" + variant.id + "-" + language->folder + ".html";
                // A page the module refuses, or a file that cannot be written, is one failure; the rest go on.
                const auto noPage = [&](const char* message) {
                    PrintError(message);
                    page.error = "no page";
                    ++failures;
                };
                try {
                    WriteFileAtomically(out / page.file,
                                        composer.Compose(*variant.feature, *language, variant.verdict));
                    if (pages::ReportNotWhole(composer.NotWhole(), options.host.strict)) ++failures;
                } catch (const ToolError& error) {
                    noPage(error.what());
                } catch (const pages::PageError& error) {
                    noPage(error.what());
                }
                pages.push_back(std::move(page));
            }
        }
    }

    if (browser) {
        std::vector<Screenshot> shots;
        for (GalleryPage& page : pages) {
            if (page.error) continue;
            page.image = page.file.substr(0, page.file.size() - 5) + ".png";
            shots.push_back({out / page.file, out / *page.image});
        }
        for (const std::string& failure :
             TakeScreenshots(*browser, shots, std::chrono::seconds(options.screenshotTimeout))) {
            PrintError(failure);
            ++failures;
        }
        std::error_code error;
        for (GalleryPage& page : pages) {
            if (page.image && !fs::is_regular_file(out / *page.image, error)) page.image.reset();
        }
    }

    const fs::path index = out / "index.html";
    WriteFileAtomically(index, GalleryIndexHtml(variants, languages, pages));
    std::size_t written = 0;
    std::size_t images = 0;
    for (const GalleryPage& page : pages) {
        written += page.error ? 0 : 1;
        images += page.image ? 1 : 0;
    }
    std::string summary = "gallery: " + std::to_string(written) + " pages";
    if (browser) summary += " and " + std::to_string(images) + " screenshots";
    summary += " in " + host::PathToUtf8(fs::absolute(out)) + "; open " + host::PathToUtf8(fs::absolute(index)) + "\n";
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);
    return failures == 0 ? ExitStatus::kOk : ExitStatus::kFailed;
}

} // namespace

// The options live in a shared_ptr because the parser writes into them after this function has
// returned; the lambda below keeps them alive until the command runs.
void AddGalleryCommand(CLI::App& app) {
    auto options = std::make_shared<GalleryOptions>();
    CLI::App* command = app.add_subcommand(
        "gallery", "Compose every feature in every language for representative verdicts, with an index.html");
    command->add_option("--out", options->out, "Folder to write the pages to")->capture_default_str()->check(kFileName);
    command->add_flag("--screenshots", options->screenshots, "Also write a PNG of each page (headless Chromium)");
    command->add_option("--browser", options->browser,
                        "Chromium to take the screenshots with (default: $BLOCKPAGE_CHROMIUM, else chromium "
                        "on PATH)");
    // Accepts 1 second to 1 hour, so a timeout of 0 is refused while parsing.
    command
        ->add_option("--screenshot-timeout", options->screenshotTimeout,
                     "Seconds the browser may take for one screenshot before it is stopped and the next page goes on")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    AddHostOptions(*command, options->host);
    AddStrictOption(*command, options->host);

    RunsWith(*command, [options] { return RunGallery(*options); });
}

} // namespace blockpage::tool
