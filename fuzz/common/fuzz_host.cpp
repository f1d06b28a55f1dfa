/*
 * Sets up what a module fuzzer needs to run inputs against the real module: template and
 * translation files in a temporary folder, a host that serves them, and one configured component.
 * The constructor works in a fixed order: files first, then module, host, component and Construct.
 * A step found to have failed ends in Fail, which aborts the process. WriteTemplate later writes
 * into the same folder, so a fuzzer can replace a template while the component lives.
 */
#include "fuzz_host.h"

#include "../../tests/support/test_texts.h"

#include <blockpage_host/text.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace blockpage::fuzz {

namespace fs = std::filesystem;

namespace {

// Tests for the two exceptions, so a feature added to the enum counts as parental and gets
// %REASON_INFO% in its template.
bool Parental(Feature feature) noexcept {
    return feature != Feature::kAntiPhishing && feature != Feature::kAntiMalware;
}

oru::string16_t Wide(std::string_view utf8) {
    return host::Utf8ToString16(utf8);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The check covers a failed open as well, because a stream that could not be opened stays
    // failed.
    if (!out) Fail("cannot write", path.string());
}

} // namespace

void Fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz property failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    // abort raises a signal, which a fuzzer records as a crash together with the input that led to
    // it.
    std::abort();
}

std::string TemplateFile(Feature feature) {
    return std::string(blockpage::features::Row(feature).stem) + ".html";
}

std::string TemplateText(Feature feature) {
    std::string text = "<!DOCTYPE html><html %RTL_SUPPORT_TEXT_DIRECTION%><head><title>$PRODUCT</title></head>"
                       "<body><h1>$PRODNAME1 <b>$PRODNAME2</b></h1><p>$Action</p><h2>$DetailsTitle</h2>"
                       "<p>$UrlSectionTitle: <a href=\"%URLTOREPORT%\" title='%URLTOREPORTDIGEST%'>"
                       "%URLTOREPORTDIGEST%</a> <bdi>%URLTOREPORT%</bdi></p><p>$Reason: ";
    text += Parental(feature) ? "$BlockedByParentalControl <span>%REASON_INFO%</span>"
                              : "$BlockedByWebAV <span>%DETECTSOURCE%</span>";
    text += "</p><p><a href=\"%FALSEPOSITIVEWARNURL%\" data-u='%FALSEPOSITIVEWARNURL%'>$FalsePositiveWarn</a></p>"
            "<div style=\"background:%TITLE_BACKGROUND%;color:%PANEL_BACKGROUND%\"></div>"
            "<footer>$MessageGeneratedTimestamp</footer></body></html>\n";
    return text;
}

FuzzHost::FuzzHost() {
    // The process id keeps fuzzers that run side by side out of each other's files.
    root_ = fs::temp_directory_path() / ("blockpage-fuzz-" + std::to_string(::getpid()));
    templates_ = root_ / "templates";
    const fs::path translations = root_ / "translations";
    for (const blockpage::features::FeatureRow& row : blockpage::features::kFeatures) {
        WriteFile(templates_ / TemplateFile(row.feature), TemplateText(row.feature));
    }
    WriteFile(translations / "en" / "common.json", blockpage::test::EnglishTranslation("Generated at {Timestamp}."));
    WriteFile(translations / "en" / "categories.json", R"({"1": "Gambling", "2": "Chat", "77": "Games \ud83c\udfb2"})");
    WriteFile(translations / "ar" / "common.json",
              R"({"ProductName_Home_Full": "\u062d\u0627\u0631\u0633 \u0627\u0644\u0648\u064a\u0628",
                  "FDKReason": "\u0645\u062d\u0638\u0648\u0631", "MessageGeneratedTimestamp": "{Timestamp}"})");
    WriteFile(translations / "ar" / "categories.json", R"({"1": "\u0642\u0645\u0627\u0631"})");

    const auto path = host::ModulePathFromEnvironment();
    loader_ = new host::ModuleLoader;
    if (!loader_->Open(path ? *path : fs::path(BLOCKPAGE_FUZZ_MODULE)))
        Fail("cannot load the module", loader_->Error());

    host::HostOptions options;
    options.translations = translations;
    host_ = std::make_unique<host::Host>(options);
    oru::objptr_t<IObjectFactory> factory;
    if (loader_->GetObjectFactory()(nullptr, cf::response_provider::kClassId, factory.Put()) != 0) {
        Fail("no class factory");
    }
    if (factory->CreateInstance(host_->Locator(), cf::response_provider::IResponseProviderSetup::kIid,
                                setup_.PutVoid()) != 0) {
        Fail("no component");
    }
    cf::response_provider::Settings settings;
    const std::u16string folder = templates_.u16string();
    settings.htmlTemplatesPath.assign(folder.data(), folder.size());
    // All features share the localization name common, which is why one common.json per language
    // is enough.
    for (const blockpage::features::FeatureRow& row : blockpage::features::kFeatures) {
        (settings.*row.settings).templateFile = Wide(TemplateFile(row.feature));
        (settings.*row.settings).localizationName = Wide("common");
    }
    if (setup_->Construct(&settings) != 0) Fail("Construct failed");
}

FuzzHost::~FuzzHost() {
    // The component goes first, while the host and its services still exist for it to release. The
    // error_code overload of remove_all reports a failure without throwing, which suits a
    // destructor, and a folder left behind is accepted.
    setup_.Reset();
    host_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void FuzzHost::WriteTemplate(std::string_view file, std::string_view bytes) const {
    WriteFile(templates_ / std::string(file), bytes);
}

} // namespace blockpage::fuzz
