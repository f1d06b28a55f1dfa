// Writing results: whole files or nothing, and binary-safe standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace blockpage::tool {

// Writes bytes to a temporary file beside file and renames it over file, so that file is either left as it
// was or holds all the bytes. Throws a failure naming the file and the reason.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Writes bytes to standard output unchanged (no line-end translation) and flushes it.
void WriteStandardOutput(std::string_view bytes);

// To file when given, else to standard output.
void WriteResult(const std::optional<std::filesystem::path>& file, std::string_view bytes);

// Makes a folder (and its parents) for output; throws a failure naming it.
void MakeOutputFolder(const std::filesystem::path& folder);

} // namespace blockpage::tool
