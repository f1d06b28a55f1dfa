// The host's 32-bit language codes, the translation folders they map to, and their text direction.
//
// The module decides the page direction from the code alone (0 and 9 are right-to-left), so the table
// keeps exactly those two codes right-to-left: Arabic and Hebrew. A further right-to-left language
// (Persian, Urdu) cannot be added under another code without the module showing it left-to-right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blockpage::host {

struct Language {
    std::uint32_t code = 0;
    std::string folder;      // translation folder name, a lower-case language tag ("de")
    std::string englishName; // "German"
    bool rightToLeft = false;
};

class LanguageTable {
public:
    // The host's standard table.
    static const LanguageTable& Default();

    LanguageTable() = default;
    explicit LanguageTable(std::vector<Language> languages) : languages_(std::move(languages)) {}

    const Language* FindByCode(std::uint32_t code) const noexcept;
    // Folder names compare without regard to ASCII case ("DE" finds "de").
    const Language* FindByFolder(std::string_view folder) const noexcept;
    const std::vector<Language>& All() const noexcept { return languages_; }

private:
    std::vector<Language> languages_;
};

} // namespace blockpage::host
