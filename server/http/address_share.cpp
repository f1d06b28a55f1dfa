/*
 * Keeps each address's count in the shard its hash picks, under that shard's lock alone: Take adds
 * one and returns a ticket, whose release takes it off again through Give.
 */
#include "server/http/address_share.h"

#include <cstdint>

namespace blockpage::server {

std::size_t AddressShare::Hash::operator()(const IpAddress& address) const noexcept {
    // FNV-1a over the bytes: addresses are few per shard, and a client chooses only its own.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::uint8_t byte : address.bytes)
        hash = (hash ^ byte) * 1099511628211ULL;
    // Folds the high half into the low, as ShardOf (hash % 16) looks at the low four bits only.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

AddressShare::Ticket AddressShare::Take(const IpAddress& address, std::size_t limit) {
    Shard& shard = ShardOf(address);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    std::size_t& held = shard.counts[address];
    if (held >= limit) {
        // Reached with held at 0 only when limit is 0: the lookup above has just inserted the
        // entry, which no ticket would ever remove.
        if (held == 0) shard.counts.erase(address);
        return {};
    }
    ++held;
    // The ticket keeps a pointer to this object, which must outlive it.
    return {this, address};
}

std::size_t AddressShare::Held(const IpAddress& address) {
    Shard& shard = ShardOf(address);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    // Unlike operator[] in Take, find adds no entry for an address that holds nothing.
    const auto found = shard.counts.find(address);
    return found == shard.counts.end() ? 0 : found->second;
}

void AddressShare::Give(const IpAddress& address) noexcept {
    Shard& shard = ShardOf(address);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    const auto found = shard.counts.find(address);
    if (found != shard.counts.end() && --found->second == 0) shard.counts.erase(found);
}

} // namespace blockpage::server
