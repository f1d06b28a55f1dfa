// The texts of a warn page's Continue part, per language: the reason the page may be passed and the button's
// label, from <translations>/<language>/warn.json ({"WarnReason": "...", "WarnContinue": "..."}), read once at
// the start. A language without the file, or with a fault in it, takes English's, else the built-in English.
#pragma once

#include "pages/language_texts.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace blockpage::server::passes {

enum class WarnText {
    kReason, // WarnReason: why the page may be passed
    kButton, // WarnContinue: the button's label
};

class WarnTexts {
public:
    WarnTexts();
    // Reads each language folder's warn.json under translations, taken only whole.
    explicit WarnTexts(const std::filesystem::path& translations);
    // The text of a language folder ("en", "he").
    const std::string& Of(std::string_view language, WarnText text) const { return texts_.Of(language, text); }

private:
    pages::LanguageTexts texts_;
};

} // namespace blockpage::server::passes
