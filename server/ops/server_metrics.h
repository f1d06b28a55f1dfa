// The server's counters. Each I/O thread counts in a block of its own, which only it writes (no shared write
// per request); a scrape sums the blocks. Rare events (reloads) are counted in one place.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server {

class MetricsText;

// A count that one thread adds to and any thread reads.
class LocalCounter {
public:
    void Add(std::uint64_t amount = 1) noexcept {
        value_.store(value_.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

// The upper bounds of the request-duration buckets, in microseconds, from 50 µs.
constexpr std::array<std::uint32_t, 17> kDurationBoundsMicroseconds{50,     100,     250,     500,     1000,    2500,
                                                                    5000,   10000,   25000,   50000,   100000,  250000,
                                                                    500000, 1000000, 2500000, 5000000, 10000000};

// Why a connection was closed before any answer.
// kAddressShare: a client address that held its share of the connections or of the TLS handshakes in flight.
enum class Refusal { kProxyHeader, kAcceptFailed, kTimeout, kAddressShare };
constexpr std::array<std::string_view, 4> kRefusalNames{"proxy_header", "accept_failed", "timeout", "address_share"};

class alignas(64) ThreadMetrics {
public:
    // On the block's thread only. feature and kind must outlive the metrics (names from a table or literals); an
    // empty feature is none.
    void Response(std::string_view feature, std::string_view kind, unsigned status, std::int64_t microseconds) noexcept;
    // Connection events may come from another thread (a connection's last owner, the listeners' strand): these
    // counts take an atomic addition, which is uncontended on the thread's own block.
    void Opened() noexcept { opened_.fetch_add(1, std::memory_order_relaxed); }
    void Closed() noexcept { closed_.fetch_add(1, std::memory_order_relaxed); }
    void Refused(Refusal reason) noexcept {
        refused_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }

private:
    friend class ServerMetrics;
    struct ResponseCount {
        std::string_view feature;
        std::string_view kind;
        unsigned status = 0;
        LocalCounter count;
    };
    // Response kinds are few (features × kinds × the statuses the server gives); one past these is counted in
    // the last entry, which names no feature and the kind "other".
    static constexpr std::size_t kResponseKinds = 512;

    std::array<ResponseCount, kResponseKinds> responses_;
    std::atomic<std::size_t> responseKinds_{0}; // entries filled; published after each entry's names
    std::size_t lastResponse_ = 0;
    std::array<LocalCounter, kDurationBoundsMicroseconds.size() + 1> durations_;
    LocalCounter durationSumMicroseconds_;
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<std::uint64_t> closed_{0};
    std::array<std::atomic<std::uint64_t>, kRefusalNames.size()> refused_{};
};

class ServerMetrics {
public:
    ServerMetrics(std::size_t threads, std::string version);

    ThreadMetrics& Thread(std::size_t index) noexcept { return *threads_[index % threads_.size()]; }
    void Reloaded(bool succeeded) noexcept { (succeeded ? reloadsDone_ : reloadsFailed_).fetch_add(1); }

    // The families of other parts (the TLS handshakes), appended to the text.
    using MoreFamilies = std::function<void(MetricsText&)>;

    // The text format of every family, summed over the threads; droppedLogLines from the log's writer.
    std::string Text(std::uint64_t droppedLogLines, const MoreFamilies& more = {}) const;

private:
    std::vector<std::unique_ptr<ThreadMetrics>> threads_;
    std::string version_;
    std::atomic<std::uint64_t> reloadsDone_{0};
    std::atomic<std::uint64_t> reloadsFailed_{0};
};

} // namespace blockpage::server
