// Generated fill cases, aimed at the places where a faster engine could part from the rule: tokens inside
// values, tokens split across the seams between template text and values, empty values, values that spell the
// token they replace or a later one, and tokens that overlap themselves ("%URL%URLTOREPORT%").
#pragma once

#include "reference_fill.h"

#include <cstdint>
#include <vector>

namespace engine_test {

// count cases from seed; the same seed always gives the same cases.
std::vector<FillCase> GenerateCases(std::uint32_t seed, std::size_t count);

} // namespace engine_test
