/*
 * Checks a folder of translations in two passes and gathers what it finds as messages instead of
 * stopping at the first problem. The first pass goes language by language, looking up the keys of
 * each feature and collecting the category ids that the language names. The second compares each
 * language's ids with the union of them all, so it can start only when every language has been
 * read. A file that fails to load costs one message, and the check moves on.
 */
#include "translation_check.h"

#include "features.h"
#include "languages.h"

#include <blockpage_host/category_view_factory.h>
#include <blockpage_host/text.h>
#include <blockpage_host/translation.h>

#include <map>
#include <set>
#include <string_view>

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kTimestampVariable = u"Timestamp";

// Text that does not convert yields an empty string, so a bad key does not end the run.
std::u16string Wide(std::string_view text) {
    return host::Utf8ToUtf16(text).value_or(std::u16string());
}

void CheckFeature(const fs::path& root, const host::Language& language, const FeatureInfo& feature,
                  const std::string& productKey, std::vector<std::string>& problems) {
    const std::string file = language.folder + "/" + std::string(feature.localizationName) + ".json";
    const host::Translation::Loaded loaded =
        host::Translation::Read(root / language.folder / (std::string(feature.localizationName) + ".json"));
    // Without a translation there is nothing to look up, so the load error stands in for a message
    // per key.
    if (!loaded.translation) {
        problems.push_back(file + ": " + loaded.error);
        return;
    }
    // The product name key varies with the product type, so it is joined to the feature's own keys
    // here and looked up in the same way.
    std::vector<std::string> keys = {productKey};
    keys.insert(keys.end(), feature.keys.begin(), feature.keys.end());
    for (const std::string& key : keys) {
        const host::LocalizedText* text = loaded.translation->Find(Wide(key));
        if (!text) {
            problems.push_back(file + ": lacks " + key + ", which " + std::string(feature.name) + " asks for");
            continue;
        }
        if (key == "MessageGeneratedTimestamp") {
            // One matching variable is enough; a text with no variables leaves this false and is
            // reported.
            bool usesTimestamp = false;
            for (const std::u16string& variable : text->Variables())
                usesTimestamp |= variable == kTimestampVariable;
            if (!usesTimestamp) problems.push_back(file + ": MessageGeneratedTimestamp does not show {Timestamp}");
        }
    }
}

} // namespace

TranslationReport CheckTranslations(const fs::path& root, const std::string& productType) {
    TranslationReport report;
    for (const std::string& folder : ForeignFolders(root)) {
        report.problems.push_back(folder + ": not a language folder of the host (no language code maps to it)");
    }
    const std::vector<const host::Language*> languages = LanguagesIn(root);
    if (languages.empty()) report.problems.push_back("no language folders in the translations folder");

    const std::string productKey = ProductNameKey(productType);
    auto factory = host::MakeObject<host::CategoryViewFactory>(root);
    std::map<std::string, std::set<std::uint32_t>> categoryIds;
    std::set<std::uint32_t> allIds;
    for (const host::Language* language : languages) {
        report.languages.push_back(language->folder);
        for (const FeatureInfo& feature : Features())
            CheckFeature(root, *language, feature, productKey, report.problems);

        const host::CategoryViewFactory::Loaded names = factory->Load(language->folder);
        if (!names.names) {
            report.problems.push_back(language->folder + "/" + std::string(host::CategoryViewFactory::kFileName) +
                                      ": " + names.error);
            // Skipping here keeps the language out of categoryIds, so an unreadable file is not
            // also reported as lacking every category.
            continue;
        }
        for (const auto& [earlier, later] : names.duplicates) {
            report.problems.push_back(language->folder + "/" + std::string(host::CategoryViewFactory::kFileName) +
                                      ": category ids \"" + host::Shorten(earlier, 40) + "\" and \"" +
                                      host::Shorten(later, 40) + "\" name one category (the name of \"" +
                                      host::Shorten(later, 40) + "\" is used)");
        }
        // The entry is created even when the file names no categories, so such a language is still
        // compared below.
        auto& ids = categoryIds[language->folder];
        for (const auto& entry : *names.names) {
            ids.insert(entry.first);
            allIds.insert(entry.first);
        }
    }
    // With ids 1 and 2 in one language and 1 and 3 in another, the union is 1, 2, 3: the first is
    // reported as lacking 3, the second as lacking 2. An id that all languages lack goes
    // unnoticed.
    for (const auto& [folder, ids] : categoryIds) {
        for (const std::uint32_t id : allIds) {
            if (!ids.count(id)) {
                report.problems.push_back(folder + "/" + std::string(host::CategoryViewFactory::kFileName) +
                                          ": lacks category " + std::to_string(id) + ", which other languages name");
            }
        }
    }
    return report;
}

} // namespace blockpage::tool
