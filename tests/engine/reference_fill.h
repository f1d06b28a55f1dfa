// The filling rule as first written, kept as the reference the engine is held against: a copy of the template,
// then for each step the literal in-place Boost replace_all on the framework string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine_test {

struct Step {
    std::string token;
    std::string value;
};

struct FillCase {
    std::string text;                 // the stored template
    std::vector<std::string> indexed; // tokens whose places the engine's index holds
    std::vector<Step> steps;
};

// The page after the steps, by the reference.
std::string ReferenceFill(std::string_view text, const std::vector<Step>& steps);

// The page after the steps, by the engine: a token index of the indexed tokens, a composition over the template
// with the steps in order, and the page written once.
std::string EngineFill(const FillCase& c);

// The case in readable form, for a failure message.
std::string Describe(const FillCase& c);

} // namespace engine_test
