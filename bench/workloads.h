// The pages the benchmarks fill: a 20 KB page with a dozen tokens, and each sample template as its provider
// stores it (direction, product name and common texts already in), with the compose steps of its feature and
// the values the module would insert for a typical verdict in English.
#pragma once

#include "sample_set.h"

#include <string>
#include <vector>

namespace bench {

struct Step {
    enum class Kind {
        Plain,   // inserted as it is (localized texts, colours)
        Escaped, // verdict text, HTML-escaped when inserted
        Digest,  // the URL digest: value is the URL, cut to 40 bytes and "<...>", then escaped
    };
    std::string token;
    std::string value;
    Kind kind = Kind::Plain;
};

struct Workload {
    std::string name;
    std::string stored; // the stored template
    std::vector<Step> steps;
};

// The URL every benchmark verdict blocks: long enough for a cut digest, with text to escape.
extern const char kBlockedUrl[];
extern const char kFalsePositiveUrl[];
// The timestamp text the module's resolver fills in, at a fixed time.
std::string TimestampText(const std::string& pattern);

Workload TwentyKilobytePage();

// One workload per feature, in the order of kFeatures, named by the feature.
std::vector<Workload> SampleWorkloads(const SampleSet& samples);

} // namespace bench
