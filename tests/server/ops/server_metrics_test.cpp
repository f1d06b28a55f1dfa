// The metrics' text format and counters: escaping, a histogram's cumulative buckets, per-thread counts summed
// on a scrape, and a scrape while the threads count.
#include "server/ops/metrics_text.h"
#include "server/ops/server_metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace blockpage::server {
namespace {

// Matches a whole line, so that an expected count of 2 is not found in a line that ends in 20. The
// first search needs a line feed before the line; the second covers the very first line of the
// text, as rfind with position 0 looks only at the start.
bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// Help text escapes the backslash and the line feed; label values escape the double quote as well.
// The largest 64-bit count must come out digit for digit, which a detour through double would
// round up to ...616. Without labels no braces are written, and small values have no exponent.
TEST(MetricsText, FamiliesSamplesAndEscaping) {
    MetricsText text;
    text.Family("demo_total", "counter", "Help with a \\ and\na line feed.");
    text.Sample("demo_total", {}, std::uint64_t{7});
    text.Sample("demo_total", {{"a", "x\"y\\z\nw"}, {"b", ""}}, std::uint64_t{18446744073709551615u});
    text.Sample("demo_seconds", {{"le", "1"}}, 0.000125);
    EXPECT_EQ(text.Text(), "# HELP demo_total Help with a \\\\ and\\na line feed.\n"
                           "# TYPE demo_total counter\n"
                           "demo_total 7\n"
                           "demo_total{a=\"x\\\"y\\\\z\\nw\",b=\"\"} 18446744073709551615\n"
                           "demo_seconds{le=\"1\"} 0.000125\n");
}

// The counts go in per bucket, one more than there are bounds, the last being for values past the
// last bound. They come out as running sums: 2, 2+0=2, 2+3=5, 5+1=6, and the final sum is also
// h_count. The bound 5e-05 is written as 0.00005.
TEST(MetricsText, HistogramBucketsAreCumulative) {
    MetricsText text;
    const std::array<double, 3> bounds{5e-05, 0.0001, 1};
    const std::array<std::uint64_t, 4> counts{2, 0, 3, 1};
    text.Histogram("h", bounds, counts, 2.5);
    EXPECT_EQ(text.Text(), "h_bucket{le=\"0.00005\"} 2\n"
                           "h_bucket{le=\"0.0001\"} 2\n"
                           "h_bucket{le=\"1\"} 5\n"
                           "h_bucket{le=\"+Inf\"} 6\n"
                           "h_sum 2.5\n"
                           "h_count 6\n");
}

// Durations go in as microseconds and come out as seconds: 40+50+51+20000000+300 is 20000441, so
// the sum reads 20.000441. The first bucket holds 40 and 50, the next adds 51, the 300 first shows
// at 0.0005, and the 20 seconds only at +Inf.
TEST(ServerMetrics, ThreadsAreSummedOnAScrape) {
    ServerMetrics metrics(3, "1.0.0");
    metrics.Thread(0).Response("anti-phishing", "page", 403, 40);
    metrics.Thread(1).Response("anti-phishing", "page", 403, 50); // on the bound: in its bucket
    metrics.Thread(2).Response("anti-phishing", "page", 403, 51); // past it: the next
    metrics.Thread(2).Response("", "health", 200, 20'000'000);    // past the last bound: +Inf only
    metrics.Thread(1).Response("web-site-control", "image", 200, 300);
    // Three opened and one closed, on different threads' counters, leave a gauge of 2.
    for (std::size_t t = 0; t < 3; ++t)
        metrics.Thread(t).Opened();
    metrics.Thread(1).Closed();
    metrics.Thread(0).Refused(Refusal::kProxyHeader);
    metrics.Reloaded(true);
    metrics.Reloaded(false);
    metrics.Reloaded(true);
    // The number of dropped log lines is not counted in the metrics: the caller passes it at each
    // scrape, and it appears as blockpage_log_lines_dropped_total.
    const std::string text = metrics.Text(12);
    // The list also holds a line for a refusal that never happened: the "timeout" reason is
    // written with 0, not left out.
    for (const std::string line : {
             "blockpage_responses_total{feature=\"anti-phishing\",kind=\"page\",status=\"403\"} 3",
             "blockpage_responses_total{feature=\"\",kind=\"health\",status=\"200\"} 1",
             "blockpage_responses_total{feature=\"web-site-control\",kind=\"image\",status=\"200\"} 1",
             "blockpage_request_duration_seconds_bucket{le=\"0.00005\"} 2",
             "blockpage_request_duration_seconds_bucket{le=\"0.0001\"} 3",
             "blockpage_request_duration_seconds_bucket{le=\"0.00025\"} 3",
             "blockpage_request_duration_seconds_bucket{le=\"0.0005\"} 4",
             "blockpage_request_duration_seconds_bucket{le=\"10\"} 4",
             "blockpage_request_duration_seconds_bucket{le=\"+Inf\"} 5",
             "blockpage_request_duration_seconds_sum 20.000441",
             "blockpage_request_duration_seconds_count 5",
             "blockpage_connections_open 2",
             "blockpage_connections_refused_total{reason=\"proxy_header\"} 1",
             "blockpage_connections_refused_total{reason=\"timeout\"} 0",
             "blockpage_reloads_total{result=\"success\"} 2",
             "blockpage_reloads_total{result=\"failure\"} 1",
             "blockpage_log_lines_dropped_total 12",
             "blockpage_build_info{version=\"1.0.0\"} 1",
             "# TYPE blockpage_request_duration_seconds histogram",
             "# TYPE blockpage_connections_open gauge",
         }) {
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    }
}

// More kinds of response than a thread keeps apart are counted, under "other", not lost.
TEST(ServerMetrics, ResponseKindsPastTheTableAreCountedAsOther) {
    // Each of the 600 statuses is a kind of its own. 511 of them keep their own line and the
    // remaining 89 share "other", which has an empty feature. The duration histogram still counts
    // all 600.
    ServerMetrics metrics(1, "1");
    for (unsigned status = 0; status < 600; ++status)
        metrics.Thread(0).Response("f", "page", 1000 + status, 1);
    const std::string text = metrics.Text(0);
    EXPECT_TRUE(Has(text, "blockpage_responses_total{feature=\"f\",kind=\"page\",status=\"1000\"} 1"));
    EXPECT_TRUE(Has(text, "blockpage_responses_total{feature=\"\",kind=\"other\",status=\"other\"} 89")) << text;
    EXPECT_TRUE(Has(text, "blockpage_request_duration_seconds_count 600"));
}

// Scrapes while every thread counts: each scrape reads whole entries, and the last one every count.
TEST(ServerMetrics, ScrapesWhileCounting) {
    constexpr std::size_t kThreads = 4, kRequests = 20000;
    ServerMetrics metrics(kThreads, "1");
    static constexpr std::array<std::string_view, 3> kKinds{"page", "image", "json"};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, as the loop changes t while the thread runs. The
        // rest is captured by reference and has to outlive the threads, which the joins below
        // ensure. Each thread counts only through its own Thread(t).
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < kRequests; ++i) {
                metrics.Thread(t).Opened();
                metrics.Thread(t).Response("anti-malware", kKinds[i % 3], 403, static_cast<std::int64_t>(i % 700));
                metrics.Thread(t).Closed();
            }
        });
    }
    // EXPECT, not ASSERT: an early return here would destroy threads that are still joinable,
    // which ends the process. The counts are still moving, so only a line that does not depend on
    // them is looked for.
    for (int scrape = 0; scrape < 50; ++scrape)
        EXPECT_NE(metrics.Text(0).find("blockpage_build_info"), std::string::npos);
    for (std::thread& thread : threads)
        thread.join();
    // Exact totals can be expected only after the joins: 4 * 20000 = 80000 requests, and every
    // Opened has had its Closed.
    const std::string text = metrics.Text(0);
    EXPECT_TRUE(Has(text, "blockpage_request_duration_seconds_count " + std::to_string(kThreads * kRequests)));
    EXPECT_TRUE(Has(text, "blockpage_connections_open 0"));
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        const std::string_view kind = kKinds[k];
        // The number of i below 20000 with i % 3 == k, rounded up for the kinds that get one more:
        // 20002/3 = 6667, 20001/3 = 6667 and 20000/3 = 6666, together 20000. Times four threads
        // that is 26668, 26668 and 26664.
        const std::size_t each = kThreads * ((kRequests + kKinds.size() - 1 - k) / kKinds.size());
        EXPECT_TRUE(Has(text, "blockpage_responses_total{feature=\"anti-malware\",kind=\"" + std::string(kind) +
                                  "\",status=\"403\"} " + std::to_string(each)))
            << kind << "\n"
            << text;
    }
}

} // namespace
} // namespace blockpage::server
