// How many of something (connections, TLS handshakes in flight) each client address holds, so that one address
// cannot take more than its share of what all clients share. Taken and given back from every I/O thread.
#pragma once

#include "server/ops/ip_address.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace blockpage::server {

class AddressShare {
public:
    // One of an address's share, given back when the ticket goes; an empty ticket holds none.
    class Ticket {
    public:
        Ticket() = default;
        ~Ticket() { Release(); }
        Ticket(Ticket&& other) noexcept : share_(std::exchange(other.share_, nullptr)), address_(other.address_) {}
        Ticket& operator=(Ticket&& other) noexcept {
            if (this != &other) {
                Release();
                share_ = std::exchange(other.share_, nullptr);
                address_ = other.address_;
            }
            return *this;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        explicit operator bool() const noexcept { return share_ != nullptr; }
        void Release() noexcept {
            if (share_) std::exchange(share_, nullptr)->Give(address_);
        }

    private:
        friend class AddressShare;
        Ticket(AddressShare* share, const IpAddress& address) : share_(share), address_(address) {}
        AddressShare* share_ = nullptr;
        IpAddress address_;
    };

    // One more for address, unless it holds limit already (then an empty ticket).
    Ticket Take(const IpAddress& address, std::size_t limit);
    // How many address holds now.
    std::size_t Held(const IpAddress& address);

private:
    struct Hash {
        std::size_t operator()(const IpAddress& address) const noexcept;
    };
    // Addresses spread over shards of their own lock, so that threads taking for different clients rarely wait.
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<IpAddress, std::size_t, Hash> counts;
    };
    static constexpr std::size_t kShards = 16;
    Shard& ShardOf(const IpAddress& address) noexcept { return shards_[Hash()(address) % kShards]; }
    void Give(const IpAddress& address) noexcept;

    std::array<Shard, kShards> shards_;
};

} // namespace blockpage::server
