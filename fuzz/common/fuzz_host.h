// The host every module fuzzer drives: the reference host with templates and translations in a temporary folder,
// the module loaded through its exports, one component configured with those templates.
#pragma once

#include <blockpage_host/host.h>
#include <blockpage_host/module_loader.h>

#include <oru/blockpage.h>
#include <oru/feature_table.h>
#include <oru/objptr.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace blockpage::fuzz {

// A fuzzer's feature byte, modulo the count, is the feature's place in the module's table.
using blockpage::features::Feature;
inline constexpr unsigned kFeatureCount = blockpage::features::kCount;

inline constexpr std::uint32_t kEnglish = 1;
inline constexpr std::uint32_t kArabic = 0;

// The feature's stem and ".html".
std::string TemplateFile(Feature feature);
// A template with every token the feature fills, in text, attribute and href positions.
std::string TemplateText(Feature feature);

class FuzzHost {
public:
    // Loads the module (BLOCKPAGE_MODULE, or the module of this build), writes the files, creates and configures
    // the component. Aborts with a message when any of it fails: a fuzzer without its module finds nothing.
    FuzzHost();
    ~FuzzHost();
    FuzzHost(const FuzzHost&) = delete;
    FuzzHost& operator=(const FuzzHost&) = delete;

    host::Host& GetHost() noexcept { return *host_; }
    const std::filesystem::path& Templates() const noexcept { return templates_; }
    // The component as its Construct interface; QueryTo reaches the sources.
    const oru::objptr_t<cf::response_provider::IResponseProviderSetup>& Component() const noexcept { return setup_; }

    // A new provider of the feature; null when the module refused.
    template <class Source>
    oru::objptr_t<typename Source::provider_type> Provider(std::uint32_t language, oru::ResultCode* result = nullptr) {
        oru::objptr_t<Source> source;
        oru::objptr_t<typename Source::provider_type> provider;
        oru::ResultCode got = setup_.QueryTo(source);
        if (got == 0) got = source->GetResponseProvider(&language, provider.Put());
        if (result) *result = got;
        return provider;
    }

    // Writes a template file into the templates folder.
    void WriteTemplate(std::string_view file, std::string_view bytes) const;

private:
    std::filesystem::path root_;
    std::filesystem::path templates_;
    // Never unloaded: what the module keeps in its statics stays reachable for the leak checker at exit.
    host::ModuleLoader* loader_ = nullptr;
    std::unique_ptr<host::Host> host_;
    oru::objptr_t<cf::response_provider::IResponseProviderSetup> setup_;
};

// Stops the fuzzer with a message: a property of the module does not hold.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

} // namespace blockpage::fuzz
