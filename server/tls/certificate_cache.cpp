#include "certificate_cache.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace blockpage::server::tls {

struct CertificateCache::Entry {
    std::string name;
    X509Ptr certificate;
};

namespace {

// Hazard pointers: before a reader uses an entry it publishes its address in a place of its own, and an entry
// that was replaced is freed only when no reader's place holds it. Places are claimed by threads as they first
// read, and given back when a thread ends; they are shared by every cache.
constexpr std::size_t kReaderPlaces = 512;
constexpr std::size_t kRetiredBeforeScan = 64;

struct alignas(64) ReaderPlace {
    std::atomic<const void*> entry{nullptr};
    std::atomic<bool> claimed{false};
};

std::array<ReaderPlace, kReaderPlaces>& ReaderPlaces() {
    static std::array<ReaderPlace, kReaderPlaces> places;
    return places;
}

class ThreadReaderPlace {
public:
    ThreadReaderPlace() {
        for (ReaderPlace& place : ReaderPlaces()) {
            bool free = false;
            if (!place.claimed.load(std::memory_order_relaxed) &&
                place.claimed.compare_exchange_strong(free, true, std::memory_order_acquire)) {
                place_ = &place;
                return;
            }
        }
    }
    ~ThreadReaderPlace() {
        if (place_) place_->claimed.store(false, std::memory_order_release);
    }
    ThreadReaderPlace(const ThreadReaderPlace&) = delete;
    ThreadReaderPlace& operator=(const ThreadReaderPlace&) = delete;
    ReaderPlace* Get() const noexcept { return place_; }

private:
    ReaderPlace* place_ = nullptr;
};

// The thread's place, or null when more threads read than there are places (they then go the locked way).
ReaderPlace* ThisThreadsPlace() {
    static thread_local ThreadReaderPlace place;
    return place.Get();
}

std::uint64_t RandomSeed() {
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    return seed;
}

std::size_t WholeSets(std::size_t capacity) {
    return std::max<std::size_t>(1, (capacity + CertificateCache::kWays - 1) / CertificateCache::kWays);
}

} // namespace

CertificateCache::CertificateCache(std::size_t capacity)
    : places_(WholeSets(capacity) * kWays), seed_(RandomSeed()), oldest_(WholeSets(capacity), 0) {}

CertificateCache::~CertificateCache() {
    for (auto& place : places_)
        delete place.load(std::memory_order_relaxed);
    for (Entry* entry : retired_)
        delete entry;
}

// FNV-1a from a random start, then a final mix, so that the set of a name cannot be known without the seed.
std::uint64_t CertificateCache::SetOf(std::string_view name) const noexcept {
    std::uint64_t hash = seed_ ^ 0xCBF29CE484222325ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash % oldest_.size();
}

X509Ptr CertificateCache::Find(std::string_view name) const {
    ReaderPlace* reader = ThisThreadsPlace();
    const std::size_t first = SetOf(name) * kWays;
    if (!reader) {
        std::lock_guard lock(writing_);
        for (std::size_t way = 0; way < kWays; ++way) {
            const Entry* entry = places_[first + way].load(std::memory_order_acquire);
            if (entry && entry->name == name) return ShareCertificate(entry->certificate.get());
        }
        return nullptr;
    }
    X509Ptr found;
    for (std::size_t way = 0; way < kWays && !found; ++way) {
        const std::atomic<Entry*>& place = places_[first + way];
        const Entry* entry = place.load(std::memory_order_acquire);
        // Published, then read again: an entry still in its place after the reader's mark is not freed until
        // the mark is gone.
        while (entry) {
            reader->entry.store(entry, std::memory_order_seq_cst);
            const Entry* again = place.load(std::memory_order_seq_cst);
            if (again == entry) break;
            entry = again;
        }
        if (entry && entry->name == name) found = ShareCertificate(entry->certificate.get());
    }
    reader->entry.store(nullptr, std::memory_order_release);
    return found;
}

X509Ptr CertificateCache::Insert(std::string_view name, X509Ptr certificate) {
    const std::uint64_t set = SetOf(name);
    const std::size_t first = set * kWays;
    std::lock_guard lock(writing_);
    std::size_t empty = kWays;
    for (std::size_t way = 0; way < kWays; ++way) {
        const Entry* entry = places_[first + way].load(std::memory_order_relaxed);
        if (entry && entry->name == name) return ShareCertificate(entry->certificate.get());
        if (!entry && empty == kWays) empty = way;
    }
    auto* entry = new Entry{std::string(name), ShareCertificate(certificate.get())};
    if (empty != kWays) {
        places_[first + empty].store(entry, std::memory_order_release);
        return certificate;
    }
    std::uint8_t& oldest = oldest_[set];
    Entry* replaced = places_[first + oldest].exchange(entry, std::memory_order_acq_rel);
    oldest = static_cast<std::uint8_t>((oldest + 1) % kWays);
    Retire(replaced);
    return certificate;
}

void CertificateCache::Retire(Entry* entry) {
    retired_.push_back(entry);
    if (retired_.size() >= kRetiredBeforeScan) FreeUnread();
}

// Frees every replaced entry that no reader has marked.
void CertificateCache::FreeUnread() {
    std::vector<const void*> marked;
    for (const ReaderPlace& place : ReaderPlaces()) {
        if (const void* entry = place.entry.load(std::memory_order_seq_cst)) marked.push_back(entry);
    }
    std::sort(marked.begin(), marked.end());
    const auto kept = std::partition(retired_.begin(), retired_.end(), [&](Entry* entry) {
        return std::binary_search(marked.begin(), marked.end(), static_cast<const void*>(entry));
    });
    for (auto it = kept; it != retired_.end(); ++it)
        delete *it;
    retired_.erase(kept, retired_.end());
}

std::size_t CertificateCache::Held() const {
    std::lock_guard lock(writing_);
    std::size_t held = retired_.size();
    for (const auto& place : places_)
        held += place.load(std::memory_order_relaxed) != nullptr;
    return held;
}

} // namespace blockpage::server::tls
