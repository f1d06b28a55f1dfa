// The module as a product's host loads it: through the module loader and its two exports, with the reference
// host's services, configured with the benchmark's sample set, one shared provider per feature (English). The
// timings run on the host without instrumentation, whose services share nothing between threads, as a server's
// do; the instrumented host (every call counted in shared counters) serves the allocation counts and one row
// that shows what its counting costs threads.
#pragma once

#include "bench_features.h"
#include "sample_set.h"

#include <blockpage_host/host.h>
#include <blockpage_host/module_loader.h>

#include <oru/blockpage.h>
#include <oru/objptr.h>

#include <filesystem>
#include <memory>
#include <string>

namespace bench {

class ModuleSession {
public:
    // Loaded on first use, one session of each kind on one module; throws std::runtime_error when the module or
    // its configuration fails.
    static ModuleSession& Get(bool instrumented = false);

    // One page of the feature for its benchmark verdict, on the shared provider.
    oru::ResultCode Compose(Feature feature, oru::string8_t& page) const;
    // One anti-phishing page whose timestamp text names no variable: no call of the timestamp resolver.
    oru::ResultCode ComposeWithoutTimestamp(oru::string8_t& page) const;
    // An anti-phishing page for the given verdict, on the shared provider.
    oru::ResultCode ComposeAntiPhishing(const cf::anti_phishing::http::AntiPhishingVerdict& verdict,
                                        oru::string8_t& page) const;
    // A provider of the feature obtained and released.
    oru::ResultCode GetAndReleaseProvider(Feature feature) const;
    // The placeholder of resource (the GIF, or the SWF for a ".swf" address).
    oru::ResultCode ComposeBlockedResource(const oru::string16_t& resource, oru::ByteBuffer& body,
                                           oru::string16_t& contentType) const;

    blockpage::host::Host& Host() const noexcept { return *host_; }
    const SampleSet& Samples() const noexcept { return samples_; }

private:
    explicit ModuleSession(bool instrumented);
    struct Providers;
    struct Verdicts;

    SampleSet samples_;
    std::filesystem::path folder_;
    blockpage::host::ModuleLoader& loader_;
    std::unique_ptr<blockpage::host::Host> host_;
    oru::objptr_t<cf::response_provider::IResponseProviderSetup> setup_;
    std::unique_ptr<Providers> providers_;
    std::unique_ptr<Verdicts> verdicts_;
};

} // namespace bench
