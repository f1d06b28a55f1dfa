// The texts of a warn page's Continue part, per language: the reason the page may be passed and the button's
// label, from <translations>/<language>/warn.json ({"WarnReason": "...", "WarnContinue": "..."}), read once at
// the start. A language without the file, or with a fault in it, takes English's, else the built-in English.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace blockpage::server::passes {

struct WarnText {
    std::string reason = "This site is not blocked outright: you may continue to it if you need to.";
    std::string button = "Continue to the site";
};

class WarnTexts {
public:
    WarnTexts() = default;
    // Reads each language folder's warn.json under translations (at most 64 KB each).
    explicit WarnTexts(const std::filesystem::path& translations);
    // The texts of a language folder ("en", "he").
    const WarnText& Of(std::string_view language) const;

private:
    WarnText fallback_;
    std::map<std::string, WarnText, std::less<>> texts_;
};

} // namespace blockpage::server::passes
