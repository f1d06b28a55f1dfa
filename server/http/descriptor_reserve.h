#pragma once

// A few descriptors the server holds while accepting goes well and gives back when an accept fails for want of
// descriptors (the open-file limit lowered under it, or descriptors taken elsewhere in the process): while
// accepting waits, the server's own work still finds descriptors (a reload's folder listings and files, a log
// reopened, the sanitizers' own checks, which a process without a free descriptor makes report a valid object as
// a bad one). Accepting resumes only once the reserve is taken again with as many left free beside it, so a
// server at its limit does not take back the last descriptors the moment a connection gives one up.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace blockpage::server {

class DescriptorReserve {
public:
    // Holds count descriptors (fewer if the process has fewer free); none on Windows, where sockets are handles.
    explicit DescriptorReserve(std::size_t count);
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;
    DescriptorReserve(DescriptorReserve&&) = delete;
    DescriptorReserve& operator=(DescriptorReserve&&) = delete;

    // Gives the descriptors back.
    void Release() noexcept;
    // True when the reserve is held, or could be taken again with as many descriptors free beside it; otherwise
    // false, and nothing more is held than before.
    [[nodiscard]] bool Take() noexcept;

private:
    const std::size_t count_;
    std::mutex mutex_;
    std::atomic<bool> held_{false};
    std::vector<int> descriptors_;
};

} // namespace blockpage::server
