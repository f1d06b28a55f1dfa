// Counts of one I/O thread's handshakes and minted certificates. Each is written by its thread only and may be
// read by any (relaxed atomics): the metrics sum them over the threads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace blockpage::server::tls {

enum class HandshakeResult : std::size_t { kFull, kResumed, kFailed, kTimedOut };
inline constexpr std::array<std::string_view, 4> kHandshakeResultNames{"full", "resumed", "failed", "timed_out"};

struct alignas(64) TlsThreadCounters {
    std::array<std::atomic<std::uint64_t>, kHandshakeResultNames.size()> handshakes{};
    std::atomic<std::uint64_t> minted{0}; // certificates minted for names (and addresses) not in the cache

    void Count(HandshakeResult result) noexcept {
        handshakes[static_cast<std::size_t>(result)].fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t Handshakes(HandshakeResult result) const noexcept {
        return handshakes[static_cast<std::size_t>(result)].load(std::memory_order_relaxed);
    }
};

} // namespace blockpage::server::tls
