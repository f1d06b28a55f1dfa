/*
 * Holds the known languages and finds one by numeric code or by folder name. Both lookups scan the
 * rows in order and return the first match or null. The pointer they return refers to a row inside
 * the table, so it must not outlive that table.
 */
#include <blockpage_host/language_table.h>

#include <algorithm>

namespace blockpage::host {

namespace {

// Folds A to Z only, so the result does not depend on the process locale.
char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameFolder(std::string_view a, std::string_view b) noexcept {
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past a shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

} // namespace

const LanguageTable& LanguageTable::Default() {
    // Built on the first call and shared afterwards; the language guarantees that concurrent first
    // calls construct it once. The last field is true for Arabic and Hebrew, the right-to-left
    // scripts in the list.
    static const LanguageTable table(std::vector<Language>{
        {0, "ar", "Arabic", true},
        {1, "en", "English", false},
        {2, "de", "German", false},
        {3, "fr", "French", false},
        {4, "es", "Spanish", false},
        {5, "ru", "Russian", false},
        {6, "ja", "Japanese", false},
        {7, "zh", "Chinese (Simplified)", false},
        {8, "it", "Italian", false},
        {9, "he", "Hebrew", true},
        {10, "pt", "Portuguese", false},
        {11, "ko", "Korean", false},
        {12, "pl", "Polish", false},
        {13, "nl", "Dutch", false},
        {14, "tr", "Turkish", false},
        {15, "cs", "Czech", false},
        {16, "sv", "Swedish", false},
        {17, "uk", "Ukrainian", false},
    });
    return table;
}

const Language* LanguageTable::FindByCode(std::uint32_t code) const noexcept {
    // Compares the stored code, not the position, so rows may be reordered without changing what a
    // code means.
    const auto it = std::find_if(languages_.begin(), languages_.end(),
                                 [code](const Language& language) { return language.code == code; });
    return it == languages_.end() ? nullptr : &*it;
}

const Language* LanguageTable::FindByFolder(std::string_view folder) const noexcept {
    const auto it = std::find_if(languages_.begin(), languages_.end(),
                                 [folder](const Language& language) { return SameFolder(language.folder, folder); });
    return it == languages_.end() ? nullptr : &*it;
}

} // namespace blockpage::host
