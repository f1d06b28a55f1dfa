/*
 * Counts answers per thread and writes the sums as one Prometheus text. Response finds or claims
 * an entry for the feature, kind and status in its thread's fixed table, then adds to that entry
 * and to the duration buckets without taking a lock. Text walks the threads' blocks while they go
 * on counting, so a scrape is no snapshot of a single instant: an answer may already be in one
 * family and not yet in another. The entry count, stored with release and loaded with acquire, is
 * what makes an entry's names readable from the scraping thread.
 */
#include "server/ops/server_metrics.h"

#include "server/ops/metrics_text.h"
#include "server/ops/process_metrics.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace blockpage::server {

void ThreadMetrics::Response(std::string_view feature, std::string_view kind, unsigned status,
                             std::int64_t microseconds) noexcept {
    const std::size_t filled = responseKinds_.load(std::memory_order_relaxed);
    const auto matches = [&](const ResponseCount& entry) {
        return entry.status == status && entry.kind == kind && entry.feature == feature;
    };
    // The entry used last is tried first, so a run of like answers skips the scan. The bound check
    // covers the empty table, where lastResponse_ is 0 but no entry is filled.
    std::size_t at = lastResponse_;
    if (at >= filled || !matches(responses_[at])) {
        at = 0;
        while (at < filled && !matches(responses_[at]))
            ++at;
        if (at == filled) {
            // The last of the 512 entries is held back: indexes 0 to 510 take distinct kinds, and
            // index 511 collects whatever comes later.
            if (filled + 1 < kResponseKinds) {
                responses_[at].feature = feature;
                responses_[at].kind = kind;
                responses_[at].status = status;
            } else {
                at = kResponseKinds - 1;
                // The shared entry is named once, when first needed. After that its names are
                // published and a scrape may be reading them, so they must not be written again.
                if (filled < kResponseKinds) {
                    responses_[at].feature = {};
                    responses_[at].kind = "other";
                    responses_[at].status = 0;
                }
            }
            // Must follow the writes of the names, since a scrape reads just the entries below
            // this count. max keeps the count at 512 once the table is full.
            responseKinds_.store(std::max(filled, at + 1), std::memory_order_release);
        }
    }
    lastResponse_ = at;
    responses_[at].count.Add();

    // A negative duration counts as 0; cast as it is, it would become a huge unsigned number.
    const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(microseconds, 0));
    const auto bucket =
        std::lower_bound(kDurationBoundsMicroseconds.begin(), kDurationBoundsMicroseconds.end(), micros);
    durations_[static_cast<std::size_t>(bucket - kDurationBoundsMicroseconds.begin())].Add();
    durationSumMicroseconds_.Add(micros);
}

ServerMetrics::ServerMetrics(std::size_t threads, std::string version) : version_(std::move(version)) {
    // At least one block is made even for 0 threads, because Thread takes its index modulo the
    // number of blocks.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        threads_.push_back(std::make_unique<ThreadMetrics>());
}

std::string ServerMetrics::Text(std::uint64_t droppedLogLines, const MoreFamilies& more) const {
    using Key = std::tuple<std::string_view, std::string_view, unsigned>;
    // Keys compare by the names' text, so the same answer counted on several threads adds up to
    // one sample. The map also gives the samples a stable order from scrape to scrape.
    std::map<Key, std::uint64_t> responses;
    std::array<std::uint64_t, kDurationBoundsMicroseconds.size() + 1> durations{};
    std::uint64_t durationSum = 0, opened = 0, closed = 0;
    std::array<std::uint64_t, kRefusalNames.size()> refused{};
    for (const auto& thread : threads_) {
        const std::size_t filled = thread->responseKinds_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < filled; ++i) {
            const auto& entry = thread->responses_[i];
            responses[{entry.feature, entry.kind, entry.status}] += entry.count.Value();
        }
        for (std::size_t i = 0; i < durations.size(); ++i)
            durations[i] += thread->durations_[i].Value();
        durationSum += thread->durationSumMicroseconds_.Value();
        // Closed is read before opened, so that a connection opened and closed meanwhile never makes the count
        // fall below zero.
        closed += thread->closed_.load(std::memory_order_relaxed);
        opened += thread->opened_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < refused.size(); ++i)
            refused[i] += thread->refused_[i].load(std::memory_order_relaxed);
    }

    MetricsText text;
    text.Family("blockpage_responses_total", "counter", "Answers written, by feature, answer kind and status.");
    for (const auto& [key, count] : responses) {
        const auto& [feature, kind, status] = key;
        // Status 0 marks the entry that collects kinds past the table.
        const std::string statusText = status == 0 ? "other" : std::to_string(status);
        text.Sample("blockpage_responses_total", {{"feature", feature}, {"kind", kind}, {"status", statusText}}, count);
    }
    text.Family("blockpage_request_duration_seconds", "histogram",
                "Time from a request's header read to its answer written.");
    std::array<double, kDurationBoundsMicroseconds.size()> bounds{};
    for (std::size_t i = 0; i < bounds.size(); ++i)
        bounds[i] = kDurationBoundsMicroseconds[i] / 1e6;
    text.Histogram("blockpage_request_duration_seconds", bounds, durations, static_cast<double>(durationSum) / 1e6);
    text.Family("blockpage_connections_open", "gauge", "Client connections open.");
    // The difference is unsigned, so it is held at 0 rather than left to wrap round.
    text.Sample("blockpage_connections_open", {}, opened >= closed ? opened - closed : 0);
    text.Family("blockpage_connections_refused_total", "counter", "Connections closed before any answer, by reason.");
    for (std::size_t i = 0; i < refused.size(); ++i)
        text.Sample("blockpage_connections_refused_total", {{"reason", kRefusalNames[i]}}, refused[i]);
    text.Family("blockpage_reloads_total", "counter", "Reloads of the templates and translations, by result.");
    text.Sample("blockpage_reloads_total", {{"result", "success"}}, reloadsDone_.load());
    text.Sample("blockpage_reloads_total", {{"result", "failure"}}, reloadsFailed_.load());
    text.Family("blockpage_log_lines_dropped_total", "counter",
                "Access log lines dropped: the log's reader or disk could not keep up, or a write failed.");
    text.Sample("blockpage_log_lines_dropped_total", {}, droppedLogLines);
    text.Family("blockpage_build_info", "gauge", "The server's version, as a label; always 1.");
    // The type is spelled out because a plain 1 would convert equally well to either overload of
    // Sample and not compile.
    text.Sample("blockpage_build_info", {{"version", version_}}, std::uint64_t{1});
    AppendProcessFamilies(text);
    if (more) more(text);
    return text.Text();
}

} // namespace blockpage::server
