// Counts of one I/O thread's handshakes and minted certificates. Each is written by its thread only and may be
// read by any (relaxed atomics): the metrics sum them over the threads.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace blockpage::server::tls {

// untrusted: the client refused the certificate (a device without the CA), counted apart from other failures.
enum class HandshakeResult : std::size_t { kFull, kResumed, kFailed, kTimedOut, kUntrusted };
inline constexpr std::array<std::string_view, 5> kHandshakeResultNames{"full", "resumed", "failed", "timed_out",
                                                                       "untrusted"};

// Whether an OpenSSL error code of a failed handshake is the client's alert that it refuses the certificate:
// unknown_ca, bad_certificate or certificate_unknown.
inline bool ClientRefusedCertificate(unsigned long code) noexcept {
    if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
    const int reason = ERR_GET_REASON(code);
    return reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA || reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE ||
           reason == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN;
}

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
