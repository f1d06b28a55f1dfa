// Reading a whole input file that must be a regular file of bounded size: a FIFO, a device, a socket or a folder is
// refused before anything can block, and a file over the limit before it is read.
#pragma once

#include <oru/result_code.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace blockpage::host {

// What the error of a file refused as a link out of its folder says, after the file's name.
inline constexpr std::string_view kLinkRefused = "refused: it is a link that leads out of ";

// The default limit of a translation or category file.
inline constexpr std::uintmax_t kDefaultFileSizeLimit = 16u << 20;

struct FileContent {
    oru::ResultCode result = oru::rc::kOk;
    std::string error; // "<path>: what is wrong", when result is negative
    std::string bytes;
    bool outside = false; // refused as a link that leads out of the folder it must stay inside
};

// A path (a folder, as files read inside it are checked against: ReadRegularFile's inside) with every link
// resolved; empty when it cannot be opened. Throws only std::bad_alloc.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// Missing file 0x80010102, missing folder 0x80010103; a folder, a FIFO, a device or a socket, or a file that cannot
// be opened or read, 0x80000045; a file of more than limit bytes 0x8000005C ("Invalid size"), its size named (a file
// that grows while it is read stops at limit + 1 bytes). With inside (a ResolvedPath), the file read must lie in
// that folder once every link of its path is resolved: a link that leads out of it (to a secret of the system) is
// refused, 0x80000045 and outside set, and so is any file when inside is empty (its folder could not be resolved).
// Throws only std::bad_alloc.
FileContent ReadRegularFile(const std::filesystem::path& path, std::uintmax_t limit,
                            const std::filesystem::path* inside = nullptr);

} // namespace blockpage::host
