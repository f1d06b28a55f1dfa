// The keys that seal session tickets, so that a returning client resumes without a full handshake. A new key is
// made every `lifetime`; tickets sealed with the one before still open (and are renewed under the new one) until
// that key is two lifetimes old, so a ticket is good for one to two lifetimes and a key stolen from memory opens at
// most that much traffic.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <openssl/ssl.h>

namespace blockpage::server::tls {

class TicketKeys {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultLifetime{3600};

    struct Key {
        std::array<unsigned char, 16> name{};
        std::array<unsigned char, 32> cipher{}; // AES-256-CBC
        std::array<unsigned char, 32> mac{};    // HMAC-SHA-256
    };
    struct Found {
        Key key;
        bool renew = false; // sealed with the key before: seal a new ticket under the current one
    };

    explicit TicketKeys(std::chrono::seconds lifetime = kDefaultLifetime);
    ~TicketKeys();
    TicketKeys(const TicketKeys&) = delete;
    TicketKeys& operator=(const TicketKeys&) = delete;

    std::chrono::seconds Lifetime() const noexcept { return lifetime_; }
    // The key to seal a new ticket with at `now` (made anew once the current one is a lifetime old), or none
    // when no random key could be made.
    std::optional<Key> Current(Clock::time_point now);
    // The key of a ticket by its name, when it is the current or the one before.
    std::optional<Found> Find(const unsigned char* name, Clock::time_point now);

    // Makes the context seal and open its tickets with these keys (which must outlive it).
    void Install(SSL_CTX* context);

private:
    bool RotateIfDue(Clock::time_point now);
    static int Callback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
                        int seal);

    const std::chrono::seconds lifetime_;
    std::mutex mutex_; // a few copies of 80 bytes per handshake
    std::optional<Key> current_;
    std::optional<Key> previous_;
    Clock::time_point made_{};
    Clock::time_point previousMade_{};
};

} // namespace blockpage::server::tls
