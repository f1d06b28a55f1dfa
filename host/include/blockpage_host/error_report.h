// The last error message of a host service, optionally also written to standard error.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace blockpage::host {

class ErrorReport {
public:
    explicit ErrorReport(std::string source) : source_(std::move(source)) {}

    // Never throws: a message that cannot be stored is dropped.
    void Set(const std::string& message) noexcept;
    std::string Last() const;
    // How many messages were set so far: a caller tells a new message from an old one of the same text.
    std::uint64_t Count() const;
    void Clear() noexcept;
    void SetVerbose(bool verbose) noexcept;

private:
    const std::string source_;
    mutable std::mutex mutex_;
    std::string last_;
    std::uint64_t count_ = 0;
    bool verbose_ = false;
};

} // namespace blockpage::host
