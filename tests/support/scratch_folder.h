// A folder of a test's own under the temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace blockpage::test {

class ScratchFolder {
public:
    // Named prefix and a random number, so that tests running at once never share one.
    explicit ScratchFolder(std::string_view prefix = "blockpage-test") {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace blockpage::test
