/*
 * Reads the operator's texts and logo from a configuration file and turns them into replacements
 * for translated page texts. ReadBrandingFile has the settings checked against the key table, then
 * fills the defaults and after them one full set of texts per language that has a table. The logo
 * is loaded into memory at that time, so a bad image fails the whole read. BrandingOverrides later
 * walks the known languages, picks each one's texts through Branding::For and escapes them for use
 * in HTML.
 */
#include "server/responder/branding_file.h"

#include "pages/feature_list.h"
#include "server/ops/config_file.h"
#include "server/ops/image_type.h"
#include "server/ops/report_address.h"

#include <blockpage_host/language_table.h>
#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

#include <page_tokens.h>

#include <array>
#include <cstdint>

namespace blockpage::server {

namespace {

namespace fs = std::filesystem;

// What a text may hold at most: a name or a line, not a paragraph.
constexpr std::size_t kNameBytes = 200;
constexpr std::size_t kSentenceBytes = 1000;

// Returns the problem as text; an empty string means the value is accepted. The limit counts
// bytes, so a name in a non-Latin script reaches it with fewer characters.
std::string NameError(std::string_view text, std::size_t limit) {
    if (text.empty()) return "expected a text that is not empty (leave the key out for the translations' own)";
    if (text.size() > limit) return "longer than " + std::to_string(limit) + " bytes";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20;
        // the cast keeps accented and non-Latin text from being refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "holds a control character (a line break, a tab)";
    }
    return {};
}
std::string ProductError(std::string_view text) {
    return NameError(text, kNameBytes);
}
std::string SentenceError(std::string_view text) {
    return NameError(text, kSentenceBytes);
}
// Turns the convention round: no value from ReportAddressProblem means a good address, which the
// option check expects as an empty string.
std::string ReportError(std::string_view text) {
    const std::optional<std::string> problem = ReportAddressProblem(text);
    return problem ? "'" + host::Shorten(text, 200) + "': " + *problem : std::string();
}

const ops::OptionCheck kProductCheck{.text = ProductError};
const ops::OptionCheck kSentenceCheck{.text = SentenceError};
const ops::OptionCheck kReportCheck{.text = ReportError};
const ops::OptionCheck kLogoCheck{.notEmpty = true};

// The top level's keys; a language's table takes all but the logo, which serves every language.
const std::array<ops::ConfigKey, 5> kKeys = {{
    {"product", ops::OptionType::kText, &kProductCheck},
    {"strap", ops::OptionType::kText, &kSentenceCheck},
    {"contact", ops::OptionType::kText, &kSentenceCheck},
    {"report", ops::OptionType::kText, &kReportCheck},
    {"logo", ops::OptionType::kPath, &kLogoCheck},
}};
// Both the logo's index in kKeys and the number of keys a language table takes, so the logo has to
// stay last and a new text key goes before it.
constexpr std::size_t kLogoKey = 4;

// ReadBrandingFile dereferences the same lookup for a table's name without a null test, and relies
// on this check for it.
bool KnownLanguage(std::string_view folder) {
    return host::LanguageTable::Default().FindByFolder(folder) != nullptr;
}

// The cases follow the order of kKeys and must change with it. The logo's index gives null, and
// callers dereference the result, so they have to handle the logo first.
std::string* Field(BrandTexts& texts, std::size_t key) {
    switch (key) {
    case 0:
        return &texts.product;
    case 1:
        return &texts.strap;
    case 2:
        return &texts.contact;
    case 3:
        return &texts.report;
    default:
        return nullptr;
    }
}

// FNV-1a over the bytes, as 16 hex digits: enough to tell one logo from the next.
std::string Digest(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the last digit backwards, the lowest four bits first; small values keep their
    // leading zeros, so 0xAB ends in "ab" after fourteen zeros.
    for (std::size_t i = 16; i-- > 0; hash >>= 4)
        text[i] = kHex[hash & 15];
    return text;
}

host::Result<std::shared_ptr<const Logo>> ReadLogo(const fs::path& file, const std::string& place) {
    // A bare name such as "logo.png" has an empty parent path; "." then stands for its folder.
    const fs::path folder = host::ResolvedPath(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    host::FileContent content = host::ReadRegularFile(file, kLogoSizeLimit, &folder);
    if (oru::Failed(content.result)) return host::Result<std::shared_ptr<const Logo>>::Fail(place + content.error);
    auto logo = std::make_shared<Logo>();
    // The type comes from the content, so the file's extension doesn't matter.
    logo->type = ops::SniffImageType(content.bytes);
    if (logo->type.empty()) {
        return host::Result<std::shared_ptr<const Logo>>::Fail(place + host::PathToUtf8(file) +
                                                               ": not a PNG, JPEG, GIF, WebP or SVG image");
    }
    // Taken before the bytes are moved out on the next line; afterwards there would be nothing
    // dependable to hash.
    logo->tag = Digest(content.bytes);
    logo->bytes = std::move(content.bytes);
    return std::shared_ptr<const Logo>(std::move(logo));
}

} // namespace

// No merging field by field is needed: each language's entry began as a copy of the defaults. The
// reference points into this Branding and must not outlive it.
const BrandTexts& Branding::For(std::string_view folder) const noexcept {
    const auto found = languages.find(folder);
    return found == languages.end() ? defaults : found->second;
}

host::Result<Branding> ReadBrandingFile(const fs::path& file) {
    const ops::ConfigTables tables{KnownLanguage, "a language folder, as lang= names it (de, ar, ja, zh, ...)",
                                   std::span<const ops::ConfigKey>(kKeys.data(), kLogoKey)};
    const ops::ConfigShape shape{kKeys, "the keys are product, strap, contact, report and logo", &tables};
    ops::ConfigRead read = ops::ReadConfigFile(file, shape);
    if (!read.error.empty()) return host::Result<Branding>::Fail(std::move(read.error));
    Branding branding;
    // The top level first, so that each table starts from it.
    for (ops::ConfigSetting& setting : read.settings) {
        if (!setting.table.empty()) continue;
        if (setting.key == kLogoKey) {
            branding.logoFile = host::PathFromUtf8(std::get<std::string>(setting.value));
            host::Result<std::shared_ptr<const Logo>> logo = ReadLogo(branding.logoFile, setting.place + ": logo: ");
            if (!logo) return host::Result<Branding>::Fail(logo.Error());
            branding.logo = std::move(logo).Value();
            continue;
        }
        *Field(branding.defaults, setting.key) = std::move(std::get<std::string>(setting.value));
    }
    for (ops::ConfigSetting& setting : read.settings) {
        if (setting.table.empty()) continue;
        const std::string& folder = host::LanguageTable::Default().FindByFolder(setting.table)->folder;
        // Copies the defaults only at a language's first setting; later ones find the entry and
        // change one field. With product "A" and strap "B" on top and product "C" under de, de
        // ends with "C" and "B".
        auto [texts, added] = branding.languages.try_emplace(folder, branding.defaults);
        *Field(texts->second, setting.key) = std::move(std::get<std::string>(setting.value));
    }
    return branding;
}

// HTML escaping comes first, since it would otherwise escape the ampersands of the entities added
// here. "5% {x}" becomes "5&#37; &#123;x&#125;".
std::string EscapeBrandText(std::string_view text) {
    const std::string html = host::EscapeHtml(text);
    std::string out;
    out.reserve(html.size());
    for (const char c : html) {
        switch (c) {
        case '$':
            out += "&#36;";
            break;
        case '%':
            out += "&#37;";
            break;
        case '{':
            out += "&#123;";
            break;
        case '}':
            out += "&#125;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

host::TextOverrides BrandingOverrides(const Branding& branding, std::string_view productType) {
    // A key that can't be converted becomes empty, and add then skips it.
    const std::u16string productKey = host::Utf8ToUtf16(pages::ProductNameKey(productType)).value_or(u"");
    host::TextOverrides overrides;
    for (const host::Language& language : host::LanguageTable::Default().All()) {
        const BrandTexts& texts = branding.For(language.folder);
        std::map<std::u16string, std::u16string> keys;
        const auto add = [&](std::u16string_view key, const std::string& text) {
            // Empty texts are left out, so the translation's own wording stays.
            if (!text.empty() && !key.empty()) keys.emplace(key, *host::Utf8ToUtf16(EscapeBrandText(text)));
        };
        add(productKey, texts.product);
        for (const std::string_view key : {tokens::keys::kParentalText[0], tokens::keys::kWebAVText[0]})
            add(*host::Utf8ToUtf16(key), texts.strap);
        // A language with nothing to replace gets no entry.
        if (!keys.empty()) overrides.emplace(language.folder, std::move(keys));
    }
    return overrides;
}

} // namespace blockpage::server
