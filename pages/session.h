// One host with the module loaded: the reference host's services, the module's component configured
// with a templates folder, and providers obtained from it. Failures become PageErrors with the module's
// result code and what the host and the module's trace say about them.
#pragma once

#include "pages/feature_list.h"
#include "pages/page_error.h"

#include <blockpage_host/host.h>
#include <blockpage_host/module_loader.h>

#include <oru/blockpage.h>
#include <oru/objptr.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace blockpage::pages {

struct SessionOptions {
    std::filesystem::path module;
    std::filesystem::path translations;
    std::string productType = "Home";
    bool trace = false;       // every trace record of the module to standard error
    bool instrumented = true; // the host's fault points and counters (false: no shared write per call)
};

// The feature and translation folder a module call works for, so that failures name the files concerned.
struct CallContext {
    const FeatureInfo* feature = nullptr;
    std::string folder; // the language's translation folder ("de")
};

class ModuleSession {
public:
    explicit ModuleSession(const SessionOptions& options);
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // Hands the component its settings: the templates folder, each feature's template file (the feature
    // table's, or the override) and localization name.
    void Configure(const std::filesystem::path& templates, const std::map<Feature, std::string>& fileOverrides = {});

    // A new provider of a feature (of the placeholders without one) for a language code; what names the
    // request in messages.
    template <class Source>
    oru::objptr_t<typename Source::provider_type> GetProvider(const FeatureInfo* feature, std::uint32_t language,
                                                              const std::string& what,
                                                              const CallContext& context = {}) {
        oru::objptr_t<Source> source;
        CheckResult(setup_.QueryTo(source), what + ": the component has no interface for it");
        oru::objptr_t<typename Source::provider_type> provider;
        const Mark mark = TakeMark();
        const oru::ResultCode code = source->GetResponseProvider(&language, provider.Put());
        if (oru::Failed(code)) {
            ThrowModuleFailure(what + ": the module gave no provider", code, mark,
                               CallContext{feature, context.folder});
        }
        if (!provider) ThrowFailure(what + ": the module reported success but gave no provider");
        return provider;
    }

    // Runs a module call; a failure throws with the call's description, its code and the trace's detail.
    template <class Call> void Require(const std::string& what, Call&& call, const CallContext& context = {}) {
        const Mark mark = TakeMark();
        const oru::ResultCode code = call();
        if (oru::Failed(code)) ThrowModuleFailure(what, code, mark, context);
    }

    // How many trace records the module has written so far, and the keys whose texts the records written since
    // a count say the translation could not give.
    std::size_t RecordCount() const;
    std::vector<std::string> MissingKeysSince(std::size_t records) const;

    // The path of a feature's template as configured, for messages.
    std::filesystem::path TemplatePath(Feature feature) const;
    // The templates folder as configured.
    const std::filesystem::path& TemplatesFolder() const noexcept { return templates_; }
    // The product type the environment gives the module ("Home").
    const std::string& ProductType() const noexcept { return productType_; }

    host::Host& GetHost() noexcept { return *host_; }

    // The module's oruCanUnloadModule; it stays callable after the session ends (the module is never unloaded).
    host::CanUnloadModuleFunction CanUnloadModule() const noexcept { return loader_->CanUnloadModule(); }

private:
    // What the host knew before a call, so that a failure reports only what the call added.
    struct Mark {
        std::size_t records = 0;
        std::uint64_t localizationErrors = 0; // messages set so far: the same text again is still new
        std::uint64_t categoriesErrors = 0;
    };
    Mark TakeMark() const;
    void CheckResult(oru::ResultCode code, const std::string& what) const;
    [[noreturn]] void ThrowModuleFailure(const std::string& what, oru::ResultCode code, const Mark& mark,
                                         const CallContext& context) const;
    // A record's detail in the user's terms, naming the file that lacks an entry.
    std::string InUserTerms(std::string detail, const CallContext& context) const;

    // Declared in the order of dependence: the module goes last, after every object it made. It is never
    // unloaded: what the module keeps in its own static storage stays valid (and reachable) to the end.
    std::unique_ptr<host::ModuleLoader> loader_;
    std::unique_ptr<host::Host> host_;
    oru::objptr_t<IObjectFactory> factory_;
    oru::objptr_t<cf::response_provider::IResponseProviderSetup> setup_;
    std::filesystem::path templates_;
    std::filesystem::path translations_;
    std::string productType_;
    std::map<Feature, std::string> templateFiles_;
};

} // namespace blockpage::pages
