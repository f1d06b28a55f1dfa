#include "check/translation_check.h"

#include "pages/languages.h"
#include "pages/template_tokens.h"
#include "pages/text_position.h"

#include <blockpage_host/category_view_factory.h>
#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>
#include <blockpage_host/translation.h>

#include <page_tokens.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string_view>

namespace blockpage::tool {

using pages::PositionOf;
using pages::TextPosition;

namespace {

namespace fs = std::filesystem;
namespace tokens = blockpage::tokens;

constexpr std::u16string_view kTimestampVariable = u"Timestamp";

// Text that cannot be converted becomes an empty string, not an error.
std::u16string Wide(std::string_view text) {
    return host::Utf8ToUtf16(text).value_or(std::u16string());
}

bool IsPageToken(std::string_view token) {
    for (const tokens::TokenEntry& entry : tokens::kTokens) {
        if (token.rfind(entry.token, 0) == 0) return true; // a key token followed by more letters is still filled
    }
    return false;
}

// A '&' that starts no character reference (&name; &#123; &#x1F;).
bool HasBareAmpersand(std::string_view text) {
    // Anchored at the '&' and closed by ';': "&amp;" passes, while "A & B" and an unclosed "&amp"
    // count as bare.
    static const std::regex kReference("^&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);");
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        // Only 40 bytes are looked at, which bounds the work for each '&'. A reference longer than
        // that, counting '&' and ';', is taken for a bare one.
        const std::string rest(text.substr(at, 40));
        if (!std::regex_search(rest, kReference)) return true;
    }
    return false;
}

class FileChecker {
public:
    // path_ reads name before name_ moves from it. Members are initialised in the order they are
    // declared, so path_ must stay declared above name_.
    FileChecker(const fs::path& root, std::string name, std::vector<PlacedFinding>& findings)
        : path_(root / host::PathFromUtf8(name)), name_(std::move(name)), findings_(findings) {}

    const host::Translation* Load() {
        loaded_ = host::Translation::Read(path_);
        if (!loaded_.translation) {
            Add(0, Severity::kError, loaded_.error);
            return nullptr;
        }
        // The raw bytes serve only to place findings. If the file changes between the two reads,
        // positions may be off, but the keys and texts checked are still those of the first read.
        raw_ = host::ReadRegularFile(path_, host::kDefaultFileSizeLimit).bytes;
        return loaded_.translation.get();
    }

    const std::vector<std::string>& Duplicates() const noexcept { return loaded_.duplicates; }

    // At the key's place in the file when it is there (the quoted name followed by ':', not a text that reads the
    // same), else at the start.
    void AtKey(std::string_view key, Severity severity, std::string message) {
        // Past the limit the search would be wasted: Add drops the warning and needs only to count
        // it.
        if (Full(severity)) return Add(0, severity, std::move(message));
        const std::string quoted = "\"" + std::string(key) + "\"";
        std::size_t at = raw_.find(quoted);
        // In {"A": "B", "B": "x"} the first "B" is followed by '}' or ',' rather than ':', so the
        // search moves on to the second. A key given twice is placed at its first occurrence, and
        // one written with JSON escapes is not found and goes to the start.
        while (at != std::string::npos) {
            const std::size_t next = raw_.find_first_not_of(" \t\r\n", at + quoted.size());
            if (next != std::string::npos && raw_[next] == ':') break;
            at = raw_.find(quoted, at + 1);
        }
        Add(at == std::string::npos ? 0 : at, severity, std::move(message));
    }
    void Add(std::size_t offset, Severity severity, std::string message) {
        if (Full(severity)) {
            // With 1000 warnings stored, the next one finds the counter at 1000, adds the closing
            // line and raises it to 1001. Later warnings no longer equal the limit and add
            // nothing.
            if (warnings_++ == kMostWarnings) {
                findings_.push_back(
                    {name_, 1, 1, Severity::kWarning,
                     "more than " + std::to_string(kMostWarnings) + " warnings: the rest are not shown"});
            }
            return;
        }
        // Adds 1 for a warning and 0 for an error, so errors do not use up the limit.
        warnings_ += severity == Severity::kWarning;
        const TextPosition position = PositionOf(raw_, offset);
        findings_.push_back({name_, position.line, position.column, severity, std::move(message)});
    }

    // Markup and page tokens in one text.
    void CheckText(std::string_view key, const std::string& text) {
        if (text.find('<') != std::string::npos || HasBareAmpersand(text)) {
            AtKey(key, Severity::kWarning,
                  std::string(key) + " holds markup ('<' or a bare '&'): texts are inserted into the page as they "
                                     "are and must be plain text");
        }
        for (const pages::TokenAt& token : pages::TokensIn(text)) {
            if (!IsPageToken(token.text)) continue;
            AtKey(key, Severity::kWarning,
                  std::string(key) + " holds the page token " + token.text +
                      ": it would be inserted into every page and filled by the steps after it");
            break;
        }
    }

private:
    // Each finding is looked for and placed in the whole file: past a thousand warnings a file's further warnings
    // are left out, with one line that says so (errors are always named).
    static constexpr std::size_t kMostWarnings = 1000;
    bool Full(Severity severity) const noexcept { return severity == Severity::kWarning && warnings_ >= kMostWarnings; }

    std::size_t warnings_ = 0;
    fs::path path_;
    std::string name_;
    std::vector<PlacedFinding>& findings_;
    host::Translation::Loaded loaded_;
    std::string raw_;
};

void CheckFeature(const fs::path& root, const host::Language& language, const pages::FeatureInfo& feature,
                  const std::string& productKey, const TranslationScope& scope, std::vector<PlacedFinding>& findings) {
    FileChecker file(root, language.folder + "/" + std::string(feature.localizationName) + ".json", findings);
    const host::Translation* translation = file.Load();
    if (!translation) return;
    for (const std::string& key : file.Duplicates()) {
        file.AtKey(key, Severity::kWarning,
                   host::Shorten(key, 160) + " is given more than once: only its last text is used");
    }

    std::vector<std::string> keys = {productKey};
    keys.insert(keys.end(), feature.keys.begin(), feature.keys.end());
    for (const auto& [used, token] : scope.optionalTokensUsed) {
        if (used != &feature) continue;
        for (const tokens::TokenEntry& entry : tokens::kTokens) {
            if (entry.token == token) keys.insert(keys.end(), entry.keys.begin(), entry.keys.end());
        }
    }
    for (const std::string& key : keys) {
        if (!translation->Find(Wide(key))) {
            file.Add(0, Severity::kWarning, "lacks " + key + ", which " + std::string(feature.name) + " asks for");
        }
    }
    for (const std::u16string& wideKey : translation->Keys()) {
        const host::LocalizedText* text = translation->Find(wideKey);
        const std::string key = host::Utf16ToUtf8(wideKey);
        const std::string value = host::Utf16ToUtf8(text->Raw());
        file.CheckText(key, value);
        if (key == "MessageGeneratedTimestamp") {
            bool usesTimestamp = false;
            for (const std::u16string& variable : text->Variables())
                usesTimestamp |= variable == kTimestampVariable;
            if (!usesTimestamp) {
                file.AtKey(key, Severity::kWarning, "MessageGeneratedTimestamp does not show {Timestamp}");
            }
        }
        if (key == "LanguageTag" && !WellFormedLanguageTag(value)) {
            file.AtKey(key, Severity::kError,
                       "LanguageTag '" + value +
                           "' is not a well-formed BCP 47 language tag (en, de-CH, zh-Hant, ...)");
        }
    }
}

} // namespace

bool WellFormedLanguageTag(std::string_view tag) {
    // The syntax of RFC 5646 (langtag or privateuse), without the irregular grandfathered tags.
    static const std::regex kTag("(([A-Za-z]{2,3}(-[A-Za-z]{3}){0,3})|[A-Za-z]{4,8})"
                                 "(-[A-Za-z]{4})?"
                                 "(-([A-Za-z]{2}|[0-9]{3}))?"
                                 "(-([A-Za-z0-9]{5,8}|[0-9][A-Za-z0-9]{3}))*"
                                 "(-[0-9A-WY-Za-wy-z](-[A-Za-z0-9]{2,8})+)*"
                                 "(-[Xx](-[A-Za-z0-9]{1,8})+)?"
                                 "|[Xx](-[A-Za-z0-9]{1,8})+");
    // The whole tag must match. In "de-CH-1996", de is the language, CH the region and 1996 a
    // variant (a digit and three more characters); "en_US" fails on the underscore and an empty
    // tag fails too. The single-character extensions leave out x, which starts the private part.
    return std::regex_match(tag.begin(), tag.end(), kTag);
}

TranslationReport CheckTranslations(const fs::path& root, const std::string& productType,
                                    const TranslationScope& scope) {
    TranslationReport report;
    for (const std::string& folder : pages::ForeignFolders(root)) {
        report.findings.push_back(
            {folder, 1, 1, Severity::kWarning, "not a language folder of the host (no language code maps to it)"});
    }
    const std::vector<const host::Language*> languages = pages::LanguagesIn(root);
    if (languages.empty()) {
        report.findings.push_back({"", 1, 1, Severity::kError, "no language folders in the translations folder"});
    }
    const bool categories = std::any_of(scope.features.begin(), scope.features.end(),
                                        [](const pages::FeatureInfo* feature) { return feature->usesCategories; });

    const std::string productKey = pages::ProductNameKey(productType);
    auto factory = host::MakeObject<host::CategoryViewFactory>(root);
    std::map<std::string, std::set<std::uint32_t>> categoryIds;
    std::set<std::uint32_t> allIds;
    const std::string categoriesFile(host::CategoryViewFactory::kFileName);
    for (const host::Language* language : languages) {
        report.languages.push_back(language->folder);
        for (const pages::FeatureInfo* feature : scope.features)
            CheckFeature(root, *language, *feature, productKey, scope, report.findings);
        if (!categories) continue;

        const host::CategoryViewFactory::Loaded names = factory->Load(language->folder);
        if (!names.names) {
            report.findings.push_back({language->folder + "/" + categoriesFile, 1, 1, Severity::kError, names.error});
            continue;
        }
        for (const auto& [earlier, later] : names.duplicates) {
            report.findings.push_back({language->folder + "/" + categoriesFile, 1, 1, Severity::kError,
                                       earlier == later
                                           ? "category id \"" + host::Shorten(later, 40) +
                                                 "\" is given more than once (its last name is used)"
                                           : "category ids \"" + host::Shorten(earlier, 40) + "\" and \"" +
                                                 host::Shorten(later, 40) + "\" name one category (the name of \"" +
                                                 host::Shorten(later, 40) + "\" is used)"});
        }
        auto& ids = categoryIds[language->folder];
        for (const auto& entry : *names.names) {
            ids.insert(entry.first);
            allIds.insert(entry.first);
        }
    }
    for (const auto& [folder, ids] : categoryIds) {
        for (const std::uint32_t id : allIds) {
            if (!ids.count(id)) {
                report.findings.push_back({folder + "/" + categoriesFile, 1, 1, Severity::kWarning,
                                           "lacks category " + std::to_string(id) + ", which other languages name"});
            }
        }
    }
    return report;
}

} // namespace blockpage::tool
