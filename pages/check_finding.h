// One finding of blockpage check: where it is (a file, and a line and column in it) and how grave it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace blockpage::pages {

enum class Severity { kError, kWarning };

struct Finding {
    std::size_t offset = 0; // byte offset in the file's text; turned into line and column when printed
    Severity severity = Severity::kWarning;
    std::string message;
};

using Findings = std::vector<Finding>;

// A finding placed in a file: the file as it is to be printed, and the line and column (both from 1).
struct PlacedFinding {
    std::string file;
    std::size_t line = 1;
    std::size_t column = 1;
    Severity severity = Severity::kWarning;
    std::string message;
};

} // namespace blockpage::pages
