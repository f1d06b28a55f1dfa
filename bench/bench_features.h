// The features of the module's table as the benchmarks use them (by their stem: the sample files' base name and
// the localization name), and the values of their verdicts.
#pragma once

#include <oru/feature_table.h>

#include <array>
#include <cstdint>
#include <string>

namespace bench {

using blockpage::features::Feature;
using FeatureInfo = blockpage::features::FeatureRow;
using blockpage::features::kFeatures;

// The benchmark verdicts: internet usage reason 1, anti-phishing source 1, anti-malware type 1, web site control
// reason 4 with these two categories (their reasons 1 and 2).
inline constexpr std::uint32_t kCategoryIds[2] = {2, 6};
inline constexpr std::uint32_t kCategoryReasons[2] = {1, 2};

} // namespace bench
