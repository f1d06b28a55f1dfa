// A folder of a test's own under the temporary folder, removed with everything in it.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace blockpage::test {

class ScratchFolder {
public:
    // Named prefix, a random number and a count, so that neither tests running at once nor folders of one test
    // share one.
    explicit ScratchFolder(std::string_view prefix = "blockpage-test") {
        static std::atomic<unsigned> made{0};
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                (std::string(prefix) + "-" + std::to_string(random()) + "-" + std::to_string(made++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    // The folder, or a path in it, in UTF-8, as a program gets it on its command line.
    std::string Arg(const std::filesystem::path& relative = {}) const {
        const std::u8string text = (relative.empty() ? path_ : path_ / relative).u8string();
        return std::string(text.begin(), text.end());
    }
    // Writes bytes to the file at relative (its folders made as needed); its path.
    std::filesystem::path Write(const std::filesystem::path& relative, std::string_view bytes) const {
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

} // namespace blockpage::test
