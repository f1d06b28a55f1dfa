// A file's bytes as a test reads them back.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace blockpage::test {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace blockpage::test
