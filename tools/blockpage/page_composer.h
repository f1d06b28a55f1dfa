// Composes notification pages through the module: one provider per feature and language, kept for the
// next page of the same kind.
#pragma once

#include "features.h"
#include "session.h"
#include "verdict_options.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace blockpage::tool {

// A new provider of a feature for a language, held through its IObject base; throws a ToolError naming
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

    // The page's bytes; a failure throws a ToolError naming the feature, the language and the module's code.
    std::string Compose(const FeatureInfo& feature, const host::Language& language, const Verdict& verdict);

private:
    ModuleSession& session_;
    std::map<std::pair<Feature, std::uint32_t>, oru::objptr_t<IObject>> providers_;
};

} // namespace blockpage::tool
