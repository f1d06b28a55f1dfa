// Languages as the command line names them: a translation folder name ("de") or the host's code ("2").
#pragma once

#include <blockpage_host/result.h>

#include <blockpage_host/language_table.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace blockpage::pages {

// The language of the host's table (never null when Ok), or a message naming the known ones.
host::Result<const host::Language*> ParseLanguage(std::string_view text);

// The languages of the host's table that have a folder under root, in the table's order.
std::vector<const host::Language*> LanguagesIn(const std::filesystem::path& root);
// The same, with why root could not be listed (missing, no permission, out of descriptors) in error.
std::vector<const host::Language*> LanguagesIn(const std::filesystem::path& root, std::error_code& error);

// Folders under root that are no language of the host's table.
std::vector<std::string> ForeignFolders(const std::filesystem::path& root);

} // namespace blockpage::pages
