// Texts the server adds to pages (its parts, its own answers), per language: one flat JSON object of key to text
// in <translations>/<language>/<file> (request.json, reason.json), read once at the start, at most 64 KB. A
// language without the file, or a key it lacks or leaves empty, takes English's, else the built-in English.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server {

struct PageTextKey {
    std::string_view name;    // the key in the file
    std::string_view english; // the built-in text
};

class PageTexts {
public:
    // The built-in English of keys only.
    explicit PageTexts(std::span<const PageTextKey> keys);
    // Each language folder's file under translations over English's.
    PageTexts(std::span<const PageTextKey> keys, const std::filesystem::path& translations, std::string_view file);

    // The text of keys[key] in a language folder ("en", "he").
    const std::string& Of(std::string_view language, std::size_t key) const;

private:
    using Texts = std::vector<std::string>;
    Texts fallback_;
    std::map<std::string, Texts, std::less<>> texts_;
};

} // namespace blockpage::server
