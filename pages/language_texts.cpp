/*
 * Loads one set of texts for each language folder when constructed and answers lookups from
 * memory. The built-in English comes first, the "en" file is laid over it, and every language
 * starts from that result, so English must be finished before the folders are read.
 */
#include "pages/language_texts.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace blockpage::pages {

namespace {

// Also the value that a failed file_size, which returns the largest number, is sure to exceed.
constexpr std::uintmax_t kFileLimit = 64 * 1024;

// The file's texts over texts; false (and texts as they were) when it is missing, over the limit, no JSON object,
// or, for a whole file, lacks a key.
bool Read(const std::filesystem::path& file, std::span<const TextKey> keys, TextFallback fallback,
          std::vector<std::string>& texts) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > kFileLimit)
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions switched off, broken JSON gives a discarded value, which is no object and
    // fails the next test.
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object()) return false;
    // Works on a copy, so that a return halfway through leaves the caller's texts untouched.
    std::vector<std::string> read = texts;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = document.find(keys[i].name);
        if (found != document.end() && found->is_string() && !found->get<std::string>().empty()) {
            read[i] = found->get<std::string>();
        } else if (fallback == TextFallback::kWholeFile) {
            return false;
        }
    }
    texts = std::move(read);
    return true;
}

} // namespace

LanguageTexts::LanguageTexts(std::span<const TextKey> keys) {
    fallback_.reserve(keys.size());
    for (const TextKey& key : keys)
        fallback_.emplace_back(key.english);
}

LanguageTexts::LanguageTexts(std::span<const TextKey> keys, const std::filesystem::path& translations,
                             std::string_view file, TextFallback fallback)
    : LanguageTexts(keys) {
    // The result may be ignored: on failure fallback_ keeps the built-in English.
    Read(translations / "en" / file, keys, fallback, fallback_);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(translations, error)) {
        Texts texts = fallback_;
        if (entry.is_directory(error) && Read(entry.path() / file, keys, fallback, texts))
            texts_.emplace(entry.path().filename().string(), std::move(texts));
    }
}

const std::string& LanguageTexts::Of(std::string_view language, std::size_t key) const {
    // std::less<> allows the search by string_view without building a string. The key is not
    // checked against the size.
    const auto found = texts_.find(language);
    return (found == texts_.end() ? fallback_ : found->second)[key];
}

} // namespace blockpage::pages
