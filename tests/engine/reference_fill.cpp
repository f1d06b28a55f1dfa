/*
 * Fills a template in two separate ways, once by plain text replacement and once through the
 * engine, so that a test can compare the pages byte for byte, and renders a case as text for when
 * they differ.
 */
#include "reference_fill.h"

#include "engine/page_composition.h"
#include "engine/scratch_arena.h"
#include "engine/token_index.h"

#include <oru/basic_string.h>

#include <boost/algorithm/string/replace.hpp>

#include <cstdio>

namespace engine_test {

std::string ReferenceFill(std::string_view text, const std::vector<Step>& steps) {
    oru::string8_t page(text.data(), text.data() + text.size());
    // Each step works on the page left by the earlier ones: %A% to %B%, then %B% to x, turns %A%
    // into x.
    for (const Step& step : steps)
        boost::algorithm::replace_all(page, step.token, step.value);
    return std::string(page.data(), page.size());
}

std::string EngineFill(const FillCase& c) {
    std::vector<std::string_view> tokens(c.indexed.begin(), c.indexed.end());
    cf::helpers::TokenIndex index;
    index.Build(c.text, tokens);
    cf::helpers::ScratchArena arena;
    cf::helpers::PageComposition composition(c.text, index, arena);
    for (const Step& step : c.steps)
        composition.Replace(step.token, step.value);
    oru::string8_t page;
    composition.WriteTo(page);
    return std::string(page.data(), page.size());
}

namespace {

std::string Quote(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Without the cast, a signed char holding E2 would be widened as a negative number and
        // format as FFFFFFE2 instead of E2.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string Describe(const FillCase& c) {
    std::string out = "template " + Quote(c.text) + "\nindexed:";
    for (const std::string& token : c.indexed)
        out += " " + Quote(token);
    for (const Step& step : c.steps)
        out += "\nstep " + Quote(step.token) + " -> " + Quote(step.value);
    return out;
}

} // namespace engine_test
