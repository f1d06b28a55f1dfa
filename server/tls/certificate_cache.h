// The minted certificates by name, shared by the I/O threads: a name found costs no lock, only atomic loads.
//
// Bound: at most `capacity` certificates (rounded up to whole sets of 8), plus those just replaced that a reader
// may still hold (at most 64 waiting and one per reading thread). Eviction: a name hashes (keyed by a random
// seed, so that names cannot be picked to crowd one set) to one set of 8 places; a new name in a full set
// replaces the certificate put there longest ago.
#pragma once

#include "openssl_handles.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::tls {

class CertificateCache {
public:
    static constexpr std::size_t kWays = 8;

    explicit CertificateCache(std::size_t capacity);
    ~CertificateCache();
    CertificateCache(const CertificateCache&) = delete;
    CertificateCache& operator=(const CertificateCache&) = delete;

    // The certificate kept for the name (one more reference to it), or null. Takes no lock.
    X509Ptr Find(std::string_view name) const;
    // Keeps the certificate for the name; a name already kept (minted by another thread meanwhile) keeps the
    // first certificate. Returns the one kept.
    X509Ptr Insert(std::string_view name, X509Ptr certificate);

    std::size_t Capacity() const noexcept { return places_.size(); }
    // How many certificates are kept or still held by readers, for the tests of the bound.
    std::size_t Held() const;

private:
    struct Entry;
    std::uint64_t SetOf(std::string_view name) const noexcept;
    void Retire(Entry* entry);
    void FreeUnread();

    std::vector<std::atomic<Entry*>> places_;
    std::uint64_t seed_;
    mutable std::mutex writing_;       // inserts, on the path of a name not found only
    std::vector<std::uint8_t> oldest_; // per set: the place that a new name replaces next
    std::vector<Entry*> retired_;      // replaced, freed once no reader holds them
};

} // namespace blockpage::server::tls
