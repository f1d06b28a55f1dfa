// The Prometheus text exposition format (version 0.0.4): families with their HELP and TYPE lines, samples with
// escaped label values, and a histogram's cumulative buckets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace blockpage::server {

struct MetricLabel {
    std::string_view name;
    std::string_view value; // any bytes; '\', '"' and line feeds are escaped
};

class MetricsText {
public:
    // type: counter, gauge or histogram.
    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, std::initializer_list<MetricLabel> labels, std::uint64_t value);
    void Sample(std::string_view name, std::initializer_list<MetricLabel> labels, double value);
    // name_bucket for each bound (cumulative, as counts holds each bucket's own), +Inf, name_sum and name_count.
    // counts has one more entry than bounds: the observations past the last bound.
    void Histogram(std::string_view name, std::span<const double> bounds, std::span<const std::uint64_t> counts,
                   double sum);

    const std::string& Text() const noexcept { return text_; }

private:
    void Start(std::string_view name, std::initializer_list<MetricLabel> labels, std::string_view extraName = {},
               std::string_view extraValue = {});

    std::string text_;
};

// "Content-Type" of the text format.
constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

} // namespace blockpage::server
