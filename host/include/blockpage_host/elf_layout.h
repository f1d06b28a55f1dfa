// Whether an ELF file's headers, segments and sections lie within the file, checked before the system loader maps
// it: a segment mapped past the end of its file faults (SIGBUS) as soon as the loader reads it, so a truncated or
// corrupted module would end the program inside dlopen with no message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace blockpage::host {

// Reads n bytes at offset into out; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t n)>;

// What is wrong with an ELF image of size bytes for this machine's loader (not ELF, another class or byte order,
// program headers, a segment, the section table or a section reaching past the end), or empty when it is sound.
std::string ElfLayoutFault(std::uint64_t size, const ReadAt& read);

// The same for a file; one that cannot be opened or read says so.
std::string ElfFileFault(const std::filesystem::path& path);

} // namespace blockpage::host
