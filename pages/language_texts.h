// A set of texts per language, each with a built-in English: from <translations>/<language>/<file> (one JSON object
// of key -> text, at most 64 KB), read once at the start. A language without the file takes English's, else the
// built-in English; which of a file's keys stand is the set's choice (each key alone, or the file only whole).
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace blockpage::pages {

// One text of a set: its key in a language's file and the English it falls back to.
struct TextKey {
    std::string_view name;
    std::string_view english;
};

// Which of a language's texts its file gives.
enum class TextFallback {
    kEachKey,   // every key it holds as a non-empty string; a key it lacks (or holds empty) takes English's
    kWholeFile, // all of them when it holds every key as a non-empty string; else the whole file is passed over
};

class LanguageTexts {
public:
    // The built-in English of keys.
    explicit LanguageTexts(std::span<const TextKey> keys);
    // The file named file of each language folder under translations, over English's.
    LanguageTexts(std::span<const TextKey> keys, const std::filesystem::path& translations, std::string_view file,
                  TextFallback fallback);

    // The text of a language folder ("en", "he") at keys[key] (key within keys).
    const std::string& Of(std::string_view language, std::size_t key) const;
    // The same, by an enumeration that counts keys from 0.
    template <typename Key>
    requires std::is_enum_v<Key>
    const std::string& Of(std::string_view language, Key key) const {
        return Of(language, static_cast<std::size_t>(key));
    }

private:
    using Texts = std::vector<std::string>;
    Texts fallback_;
    std::map<std::string, Texts, std::less<>> texts_;
};

} // namespace blockpage::pages
