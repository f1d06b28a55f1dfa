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

class PageComposer {
public:
    explicit PageComposer(ModuleSession& session) : session_(session) {}
    ~PageComposer();
    PageComposer(const PageComposer&) = delete;
    PageComposer& operator=(const PageComposer&) = delete;

    // The page's bytes; a failure throws a ToolError naming the feature, the language and the module's code.
    std::string Compose(const FeatureInfo& feature, const host::Language& language, const Verdict& verdict);

private:
    template <class Source>
    typename Source::provider_type& Provider(const FeatureInfo& feature, const host::Language& language);
    template <class Source, class Record>
    std::string ComposeRecord(const FeatureInfo& feature, const host::Language& language, const Record& record);

    ModuleSession& session_;
    std::map<std::pair<Feature, std::uint32_t>, oru::objptr_t<IObject>> providers_;
};

} // namespace blockpage::tool
