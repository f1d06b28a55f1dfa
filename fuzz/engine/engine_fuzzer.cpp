// The filling engine against the literal in-place Boost sequence, on arbitrary templates, tokens and values.
//
// Input: byte 0 chooses what the engine's token index holds (bits 0-1: nothing, the module's compose tokens,
// every step's token, or both); the rest is the template, then token and value of each step, each part ended by
// the byte 0xFF (0xFE makes the next byte literal, so any byte can appear). At most 16 steps; steps stop once
// the reference page passes 64 KB, so that a cascade cannot grow without end.
#include "reference_fill.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxSteps = 16;
constexpr std::size_t kMaxPage = 64 * 1024;

const std::vector<std::string> kComposeTokens = {
    "%URLTOREPORT%",      "%URLTOREPORTDIGEST%",    "%REASON_INFO%",
    "%DETECTSOURCE%",     "%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn",
    "%TITLE_BACKGROUND%", "%PANEL_BACKGROUND%",     "$MessageGeneratedTimestamp",
};

std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            parts.emplace_back();
        } else if (data[i] == 0xFE && i + 1 < size) {
            parts.back() += static_cast<char>(data[++i]);
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::string> parts = Parts(data + 1, size - 1);
    engine_test::FillCase c;
    c.text = parts[0];
    for (std::size_t i = 1; i + 1 < parts.size() && c.steps.size() < kMaxSteps; i += 2) {
        c.steps.push_back({parts[i], parts[i + 1]});
        if (engine_test::ReferenceFill(c.text, c.steps).size() > kMaxPage) break;
    }
    if (data[0] & 1) c.indexed = kComposeTokens;
    if (data[0] & 2) {
        for (const engine_test::Step& step : c.steps)
            c.indexed.push_back(step.token);
    }

    const std::string expected = engine_test::ReferenceFill(c.text, c.steps);
    const std::string got = engine_test::EngineFill(c);
    if (got != expected) {
        std::fprintf(stderr, "engine and reference differ\n%s\nreference %zu bytes, engine %zu bytes\n",
                     engine_test::Describe(c).c_str(), expected.size(), got.size());
        std::abort();
    }
    return 0;
}
