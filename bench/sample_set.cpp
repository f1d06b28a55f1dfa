/*
 * Reads the templates and texts of the features into memory and writes them out again in the
 * folder layout the module is configured with. Load puts generated content in place of sample
 * files it cannot open, so a SampleSet has an entry for each feature and for each benchmark
 * category. WriteTo then saves the texts twice, once as they are and once with a fixed timestamp
 * text. Malformed JSON and failed writes surface as exceptions.
 */
#include "sample_set.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Returns false only when the file cannot be opened, and leaves text alone then. An empty file
// counts as found and gives an empty string. Binary mode keeps line endings as they are, which
// matters when pages are compared.
bool ReadFile(const fs::path& file, std::string& text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return true;
}

// Creates the parent folders itself, so WriteTo can write in any order. An existing file is
// replaced.
void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::map<std::string, std::string> ReadTexts(const std::string& json) {
    std::map<std::string, std::string> texts;
    const nlohmann::json parsed = nlohmann::json::parse(json);
    for (const auto& [key, value] : parsed.items()) {
        // Values that are not strings, such as numbers or nested objects, are skipped, because get
        // would throw on them.
        if (value.is_string()) texts[key] = value.get<std::string>();
    }
    return texts;
}

// Defined by exclusion, so a newly added feature counts as parental until it is named here.
bool Parental(Feature feature) {
    return feature != Feature::kAntiPhishing && feature != Feature::kAntiMalware;
}

// A plain page with every token its feature fills, for a feature without sample files.
FeatureFiles Generated(Feature feature) {
    FeatureFiles files;
    files.generated = true;
    std::string body = "<!DOCTYPE html><html %RTL_SUPPORT_TEXT_DIRECTION%><head><title>$Action - $PRODUCT</title>"
                       "<style>.bar{background:%TITLE_BACKGROUND%}.alert{background:%PANEL_BACKGROUND%}</style>"
                       "</head><body><p>$PRODNAME1 $PRODNAME2</p><h1>$Action</h1><p>%URLTOREPORTDIGEST%</p>"
                       "<h2>$DetailsTitle</h2><dl><dt>$UrlSectionTitle</dt><dd>%URLTOREPORT%</dd><dt>$Reason</dt>";
    // The same split as in SampleWorkloads: these two features have a step for the detection
    // source, the others one for the reason.
    body += feature == Feature::kAntiPhishing || feature == Feature::kAntiMalware ? "<dd>%DETECTSOURCE%</dd>"
                                                                                  : "<dd>%REASON_INFO%</dd>";
    body += Parental(feature) ? "<p>$BlockedByParentalControl</p>" : "<p>$BlockedByWebAV</p>";
    body += "</dl><p><a href=\"%FALSEPOSITIVEWARNURL%\">$FalsePositiveWarn</a></p>"
            "<footer>$MessageGeneratedTimestamp</footer></body></html>";
    files.templateText = body;
    // Each feature gets the full list, whether or not its page uses a key. The text names its key,
    // for example "The text of Reason", so a wrong text on a page is easy to trace.
    for (const char* key : {"Action",
                            "DetailsTitle",
                            "UrlSectionTitle",
                            "Reason",
                            "BlockedByParentalControl",
                            "BlockedByWebAV",
                            "FDKReason",
                            "PICReason",
                            "IUCDayLimitExhausted",
                            "IUCForbiddenDayPeriod",
                            "IUCOutagePeriod",
                            "DetectDatabase",
                            "DetectHeuristic",
                            "DetectCloud",
                            "SourceUndefined",
                            "SourceDatabase",
                            "SourceCloud",
                            "SourceUserList",
                            "FalsePositiveWarn",
                            "WSCCategoryReasonNoReason",
                            "WSCCategoryReasonDatabase",
                            "WSCCategoryReasonHeuristic",
                            "WSCCategoryReasonCloud",
                            "WSCVerdictReasonNoReason"}) {
        files.texts[key] = std::string("The text of ") + key;
    }
    // Has more than one word so that both name tokens get content: Stored splits it into "Example"
    // and "Home Guard".
    files.texts["ProductName_Home_Full"] = "Example Home Guard";
    files.texts["MessageGeneratedTimestamp"] = "Page generated at {Timestamp}";
    return files;
}

} // namespace

SampleSet SampleSet::Load(const fs::path& samples) {
    SampleSet set;
    for (const FeatureInfo& info : kFeatures) {
        // Indexed by the enumeration value, exactly as Of reads it back, so the order of kFeatures
        // does not matter.
        FeatureFiles& files = set.features[static_cast<std::size_t>(info.feature)];
        std::string templateText;
        std::string json;
        // Both files must open. They are read into locals first, so a template without its texts
        // is dropped as a whole and never mixed with generated texts.
        if (ReadFile(samples / "templates" / (std::string(info.stem) + ".html"), templateText) &&
            ReadFile(samples / "translations" / "en" / (std::string(info.stem) + ".json"), json)) {
            files.templateText = std::move(templateText);
            files.texts = ReadTexts(json);
        } else {
            files = Generated(info.feature);
        }
    }
    std::string categories;
    if (ReadFile(samples / "translations" / "en" / "categories.json", categories)) {
        for (const auto& [id, name] : ReadTexts(categories)) {
            // The keys are category numbers written as text: "12" becomes 12. A key that does not
            // start with a number makes stoul throw.
            set.categories[static_cast<std::uint32_t>(std::stoul(id))] = name;
        }
    }
    // SampleWorkloads looks these ids up with at, which throws on a missing one. Names already
    // read are kept; a missing id 12 would become "Category 12".
    for (const std::uint32_t id : kCategoryIds) {
        if (!set.categories.count(id)) set.categories[id] = "Category " + std::to_string(id);
    }
    return set;
}

void SampleSet::WriteTo(const fs::path& root) const {
    for (const FeatureInfo& info : kFeatures) {
        const FeatureFiles& files = Of(info.feature);
        WriteFile(root / "templates" / (std::string(info.stem) + ".html"), files.templateText);
        nlohmann::json texts = nlohmann::json::object();
        for (const auto& [key, text] : files.texts)
            texts[key] = text;
        // Must be written before the timestamp text is changed below, since both files come from
        // the same JSON object.
        WriteFile(root / "translations" / "en" / (std::string(info.stem) + ".json"), texts.dump(2));
        // The same texts with a timestamp text that names no variable: pages without the time of day.
        texts["MessageGeneratedTimestamp"] = "Page generated";
        WriteFile(root / "translations" / kNoTimestampFolder / (std::string(info.stem) + ".json"), texts.dump(2));
    }
    // JSON object keys are strings, so the ids are written in decimal, the form Load turns back
    // into numbers.
    nlohmann::json names = nlohmann::json::object();
    for (const auto& [id, name] : categories)
        names[std::to_string(id)] = name;
    WriteFile(root / "translations" / "en" / "categories.json", names.dump(2));
    // Category names hold no timestamp, so the second language gets the same file.
    WriteFile(root / "translations" / kNoTimestampFolder / "categories.json", names.dump(2));
}

} // namespace bench
