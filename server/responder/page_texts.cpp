/*
 * Builds a list of texts for each language, indexed by the key's position: the built-in English,
 * then the "en" folder's file over it, then the language's own file over that. The constructors do
 * all the reading; afterwards Of only looks up, with the English list for a language that has no
 * entry.
 */
#include "server/responder/page_texts.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace blockpage::server {

namespace {

constexpr std::uintmax_t kFileLimit = 64 * 1024;

// The file's texts over those given; false (and texts as they were) when it is missing or no object.
bool Read(const std::filesystem::path& file, std::span<const PageTextKey> keys, std::vector<std::string>& texts) {
    std::error_code error;
    // A failed file_size gives the largest value of its type, so such a file is refused here too.
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > kFileLimit)
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
    // fails the next test.
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = document.find(keys[i].name);
        if (found != document.end() && found->is_string() && !found->get<std::string>().empty())
            texts[i] = found->get<std::string>();
    }
    return true;
}

} // namespace

PageTexts::PageTexts(std::span<const PageTextKey> keys) {
    for (const PageTextKey& key : keys)
        fallback_.emplace_back(key.english);
}

PageTexts::PageTexts(std::span<const PageTextKey> keys, const std::filesystem::path& translations,
                     std::string_view file)
    : PageTexts(keys) {
    std::error_code error;
    // Must come before the loop, because each language starts from a copy of fallback_.
    Read(translations / "en" / file, keys, fallback_);
    for (const auto& entry : std::filesystem::directory_iterator(translations, error)) {
        Texts texts = fallback_;
        if (entry.is_directory(error) && Read(entry.path() / file, keys, texts))
            texts_.emplace(entry.path().filename().string(), std::move(texts));
    }
}

const std::string& PageTexts::Of(std::string_view language, std::size_t key) const {
    // at() throws std::out_of_range for a position beyond the keys given to the constructor.
    const auto found = texts_.find(language);
    return (found == texts_.end() ? fallback_ : found->second).at(key);
}

} // namespace blockpage::server
