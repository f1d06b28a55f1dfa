// The templates and English texts the benchmarks use: the bundled samples, or generated stand-ins for a
// feature whose sample files are missing. The module reads them from a copy in a temporary folder.
#pragma once

#include "bench_features.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace bench {

struct FeatureFiles {
    std::string templateText;
    std::map<std::string, std::string> texts; // key -> English text
    bool generated = false;
};

// The language folder (German, code 2, in the host's table) that holds the English texts with a timestamp
// text that names no variable, so that its pages do not ask the module's timestamp resolver.
inline constexpr const char* kNoTimestampFolder = "de";
inline constexpr std::uint32_t kNoTimestampLanguage = 2;

struct SampleSet {
    std::array<FeatureFiles, blockpage::features::kCount> features;
    std::map<std::uint32_t, std::string> categories;

    static SampleSet Load(const std::filesystem::path& samples);
    const FeatureFiles& Of(Feature feature) const { return features[static_cast<std::size_t>(feature)]; }
    // root/templates/<name>.html, root/translations/en/<name>.json and categories.json, and the same texts
    // without the timestamp variable in root/translations/<kNoTimestampFolder>.
    void WriteTo(const std::filesystem::path& root) const;
};

} // namespace bench
