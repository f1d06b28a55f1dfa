// What a translator needs to know before shipping: for each language folder, every key the features ask
// for that its translation lacks, and the category names other languages have and it lacks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace blockpage::tool {

struct TranslationReport {
    std::vector<std::string> languages; // folders checked, in the host's order
    std::vector<std::string> problems;  // one message each, naming the file
};

TranslationReport CheckTranslations(const std::filesystem::path& root, const std::string& productType);

} // namespace blockpage::tool
