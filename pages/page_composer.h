// Composes notification pages through the module: one provider per feature and language, kept for the
// next page of the same kind.
#pragma once

#include "pages/feature_list.h"
#include "pages/session.h"
#include "pages/verdict_options.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace blockpage::pages {

// A new provider of a feature for a language, held through its IObject base; throws a PageError naming
// the feature, the language and the module's answer.
oru::objptr_t<IObject> GetFeatureProvider(ModuleSession& session, const FeatureInfo& feature,
                                          const host::Language& language);

// Fills the feature's verdict record from verdict and composes the page with a provider that
// GetFeatureProvider gave for that feature. Safe on many threads at once with one provider.
oru::ResultCode ComposeWithProvider(IObject& provider, const FeatureInfo& feature, const Verdict& verdict,
                                    oru::string8_t& page);

class PageComposer {
public:
    explicit PageComposer(ModuleSession& session) : session_(session) {}
    ~PageComposer();
    PageComposer(const PageComposer&) = delete;
    PageComposer& operator=(const PageComposer&) = delete;

    // The page's bytes; a failure throws a PageError naming the feature, the language and the module's code.
    std::string Compose(const FeatureInfo& feature, const host::Language& language, const Verdict& verdict);

    // Why the last page composed is not whole, one line each ("web-site-control (fr): $UrlSectionTitle left on
    // the page: the translation lacks UrlSectionTitle"): tokens of its template left on it, texts the translation
    // could not give.
    const std::vector<std::string>& NotWhole() const noexcept { return notWhole_; }

private:
    void FindWhatIsNotWhole(const FeatureInfo& feature, const host::Language& language, const std::string& page,
                            std::vector<std::string> missingKeys);
    const std::string& TemplateText(const FeatureInfo& feature);

    ModuleSession& session_;
    std::map<std::pair<Feature, std::uint32_t>, oru::objptr_t<IObject>> providers_;
    // Keys the initialise stage of each provider could not have.
    std::map<std::pair<Feature, std::uint32_t>, std::vector<std::string>> initialMissing_;
    std::map<Feature, std::string> templates_;
    std::vector<std::string> notWhole_;
};

// Writes each line to standard error as "warning: LINE", or "error: LINE" when strict; true when the lines make
// the work fail (strict and any line).
bool ReportNotWhole(const std::vector<std::string>& lines, bool strict);

} // namespace blockpage::pages
