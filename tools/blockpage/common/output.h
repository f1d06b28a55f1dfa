// Writing results: whole files or nothing, and binary-safe standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace blockpage::tool {

// Writes bytes into file, which is either left as it was or holds all the bytes. A regular file (or none yet) is
// replaced by a temporary file created exclusively beside it under a name nobody can guess, with the file's
// permissions; a symbolic link is followed to its file, so that the link stays. A FIFO or a device is written
// directly (a FIFO that nothing reads is not waited for). Every write and the close are checked. Throws a failure
// naming the file and the reason.
//
// With rule.keepExisting the write fails instead when the file exists, also when it appears while the bytes are
// written (the new file is linked into place, never renamed over one). With rule.mode the file gets exactly those
// permissions, whatever the umask (a private key: 0600).
struct WriteRule {
    bool keepExisting = false;
    std::optional<unsigned> mode;
};
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, const WriteRule& rule = {});

// Writes bytes to standard output unchanged (no line-end translation) and flushes it.
void WriteStandardOutput(std::string_view bytes);

// Flushes standard output; throws a failure when it or any earlier write to it failed.
void FlushStandardOutput();

// To file when given, else to standard output.
void WriteResult(const std::optional<std::filesystem::path>& file, std::string_view bytes);

// Makes a folder (and its parents) for output; throws a failure naming it.
void MakeOutputFolder(const std::filesystem::path& folder);

} // namespace blockpage::tool
