/*
 * Builds the exposition text by appending to one string, so the output follows the order of the
 * calls and a family's header has to be written before its samples. Start writes a sample line up
 * to the space before its value; its callers add the number and the line feed. Histogram uses the
 * same path for its buckets, sum and count.
 */
#include "server/ops/metrics_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace blockpage::server {

namespace {

// quoteToo is true for label values, which stand between quotes, and false for help text, where a
// quote is left as it is.
void AppendEscaped(std::string& out, std::string_view value, bool quoteToo) {
    for (const char c : value) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '"' && quoteToo) {
            out.append("\\\"");
        } else {
            out.push_back(c);
        }
    }
}

void AppendDouble(std::string& out, double value) {
    // to_chars would write "inf" and "nan", not the format's spellings.
    if (std::isinf(value)) {
        out.append(value > 0 ? "+Inf" : "-Inf");
        return;
    }
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    // Plain decimals where they are short ("0.00005", "10"), so that bucket bounds read as they are written.
    std::array<char, 64> digits{};
    // Left to itself, to_chars would write 0.00005 as "5e-05". The range also keeps fixed notation
    // within the buffer: 1e300 would take 301 digits.
    const double magnitude = std::fabs(value);
    const auto result =
        value == 0 || (magnitude >= 1e-6 && magnitude < 1e15)
            ? std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed)
            : std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

} // namespace

void MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).push_back(' ');
    AppendEscaped(text_, help, false);
    text_.append("\n# TYPE ").append(name).push_back(' ');
    text_.append(type).push_back('\n');
}

void MetricsText::Start(std::string_view name, std::initializer_list<MetricLabel> labels, std::string_view extraName,
                        std::string_view extraValue) {
    text_.append(name);
    if (labels.size() == 0 && extraName.empty()) {
        text_.push_back(' ');
        return;
    }
    // The first label opens the brace and later ones follow a comma, as in name{a="1",b="2"}.
    char separator = '{';
    const auto label = [&](std::string_view labelName, std::string_view value) {
        text_.push_back(separator);
        text_.append(labelName).append("=\"");
        AppendEscaped(text_, value, true);
        text_.push_back('"');
        separator = ',';
    };
    for (const MetricLabel& entry : labels)
        label(entry.name, entry.value);
    if (!extraName.empty()) label(extraName, extraValue);
    text_.append("} ");
}

void MetricsText::Sample(std::string_view name, std::initializer_list<MetricLabel> labels, std::uint64_t value) {
    Start(name, labels);
    text_.append(std::to_string(value)).push_back('\n');
}

void MetricsText::Sample(std::string_view name, std::initializer_list<MetricLabel> labels, double value) {
    Start(name, labels);
    AppendDouble(text_, value);
    text_.push_back('\n');
}

void MetricsText::Histogram(std::string_view name, std::span<const double> bounds,
                            std::span<const std::uint64_t> counts, double sum) {
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    // The index runs one past the bounds for the +Inf bucket. Bounds 0.1 and 1 with counts 2, 3
    // and 1 give buckets of 2, 5 and 6.
    for (std::size_t i = 0; i <= bounds.size() && i < counts.size(); ++i) {
        cumulative += counts[i];
        std::string bound;
        AppendDouble(bound, i < bounds.size() ? bounds[i] : INFINITY);
        Start(bucket, {}, "le", bound);
        text_.append(std::to_string(cumulative)).push_back('\n');
    }
    Sample(std::string(name) + "_sum", {}, sum);
    // The running total is passed on, so _count equals the last bucket written.
    Sample(std::string(name) + "_count", {}, cumulative);
}

} // namespace blockpage::server
