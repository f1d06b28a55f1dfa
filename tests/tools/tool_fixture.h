// Files and sample texts for the tests of the blockpage command.
#pragma once

#include "../support/file_text.h"
#include "../support/samples.h"
#include "../support/scratch_folder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::test {

namespace fs = std::filesystem;

// The text of key in a sample translation file ("en", "anti_phishing", "Action").
std::string SampleText(std::string_view language, std::string_view localizationName, std::string_view key);
// A category's name in a sample language.
std::string SampleCategory(std::string_view language, unsigned id);

void WriteFile(const fs::path& file, std::string_view bytes);
// Replaces the first occurrence of from by to in a file; the test fails when from is missing.
void EditFile(const fs::path& file, std::string_view from, std::string_view to);

// Texts of a page that still have a token's shape: "%NAME%" or "$Name".
std::vector<std::string> LeftoverTokens(std::string_view page);

// UTF-8 of a path, for command lines.
std::string Utf8(const fs::path& path);

} // namespace blockpage::test
