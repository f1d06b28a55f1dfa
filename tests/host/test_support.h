// Helpers of the host tests: a temporary folder tree and a variable resolver that counts its calls.
#pragma once

#include <blockpage_host/object.h>
#include <blockpage_host/text.h>

#include <oru/basic_string.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace blockpage::host::test {

// A folder of its own under the system's temporary folder, removed with everything in it at the end.
class TempTree {
public:
    TempTree() {
        static std::atomic<int> serial{0};
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            root_ = base / ("blockpage-host-" + std::to_string(Unique()) + "-" + std::to_string(serial++));
            if (std::filesystem::create_directories(root_) || attempt > 100) break;
        }
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // Writes bytes to a file at a relative path (folders made as needed).
    void Write(std::string_view relative, std::string_view bytes) const {
        const auto path = root_ / PathFromUtf8(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void MakeFolder(std::string_view relative) const {
        std::filesystem::create_directories(root_ / PathFromUtf8(relative));
    }

private:
    static unsigned long long Unique() {
        std::random_device device;
        return (static_cast<unsigned long long>(device()) << 32) ^ device();
    }
    std::filesystem::path root_;
};

// Answers the names it was given and fails every other one with 0x8000004C.
class FakeResolver final : public Object<IVariableResolver> {
public:
    explicit FakeResolver(std::map<std::u16string, std::u16string> values) : values_(std::move(values)) {}

    oru::ResultCode ORU_CALL Resolve(const oru::string16_t* name, oru::string16_t* value) override {
        ++calls_;
        const auto it = values_.find(std::u16string(name->data(), name->size()));
        if (it == values_.end()) return oru::rc::kNotFound;
        value->assign(it->second.data(), it->second.size());
        return oru::rc::kOk;
    }
    int Calls() const { return calls_.load(); }

private:
    ~FakeResolver() override = default;
    std::map<std::u16string, std::u16string> values_;
    std::atomic<int> calls_{0};
};

inline std::u16string ToU16(const oru::string16_t& text) {
    return std::u16string(text.data(), text.size());
}

} // namespace blockpage::host::test
