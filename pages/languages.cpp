/*
 * Matches the host's language table with what a user types and with the folders on disk.
 * ParseLanguage resolves a code or a folder name; LanguagesIn and ForeignFolders both list the
 * subfolders of a root and keep those the table knows or does not know.
 */
#include "pages/languages.h"

#include "pages/page_error.h"

#include <blockpage_host/text.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace blockpage::pages {

namespace {

namespace fs = std::filesystem;

std::string KnownLanguages() {
    std::string known;
    for (const host::Language& language : host::LanguageTable::Default().All()) {
        if (!known.empty()) known += ", ";
        known += language.folder + " (" + std::to_string(language.code) + ")";
    }
    return known;
}

// The folders under root; error says why root could not be listed (whole).
std::vector<std::string> Subfolders(const fs::path& root, std::error_code& error) {
    std::vector<std::string> names;
    error.clear();
    // increment(error) reports a failure in error where ++ would throw; the loop then stops, and
    // the names read so far are returned.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from error, so that one unreadable entry is skipped and does not look like a
        // failure of root.
        std::error_code entryError;
        if (it->is_directory(entryError)) names.push_back(host::PathToUtf8(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// For callers that do not need the reason: a root that cannot be opened looks like an empty one.
std::vector<std::string> Subfolders(const fs::path& root) {
    std::error_code error;
    return Subfolders(root, error);
}

} // namespace

host::Result<const host::Language*> ParseLanguage(std::string_view text) {
    const host::LanguageTable& table = host::LanguageTable::Default();
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    const host::Language* language = nullptr;
    // The whole text must be digits to count as a code: "2" does, while "2x" stops after the 2 and
    // is looked up as a folder name, as is a number too large for 32 bits.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
        language = table.FindByCode(code);
    } else {
        language = table.FindByFolder(text);
    }
    if (!language) {
        return host::Result<const host::Language*>::Fail("unknown language " + Quoted(text) + "; the host knows " +
                                                         KnownLanguages());
    }
    return language;
}

std::vector<const host::Language*> LanguagesIn(const fs::path& root) {
    std::error_code error;
    return LanguagesIn(root, error);
}

std::vector<const host::Language*> LanguagesIn(const fs::path& root, std::error_code& error) {
    const std::vector<std::string> folders = Subfolders(root, error);
    std::vector<const host::Language*> languages;
    // Going through the table instead of the folders gives the result the table's order.
    for (const host::Language& language : host::LanguageTable::Default().All()) {
        if (std::find(folders.begin(), folders.end(), language.folder) != folders.end()) {
            languages.push_back(&language);
        }
    }
    return languages;
}

std::vector<std::string> ForeignFolders(const fs::path& root) {
    std::vector<std::string> foreign;
    for (const std::string& folder : Subfolders(root)) {
        const host::Language* language = host::LanguageTable::Default().FindByFolder(folder);
        // The name is compared again, so a folder whose spelling differs from the table's is
        // foreign even if the lookup accepts it.
        if (!language || language->folder != folder) foreign.push_back(folder);
    }
    return foreign;
}

} // namespace blockpage::pages
