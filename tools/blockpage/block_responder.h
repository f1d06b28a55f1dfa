// The server's answers: routes (the features, /healthz, the sinkhole), the verdict from the query, the
// language, and the kind of answer that fits the request.
#pragma once

#include "answer_kind.h"
#include "features.h"
#include "provider_table.h"
#include "verdict_options.h"

#include <string>
#include <string_view>

namespace blockpage::tool {

// What the server read of a request.
struct RequestView {
    std::string_view method;
    std::string_view target;
    std::string_view host;
    std::string_view secFetchDest;
    std::string_view accept;
    std::string_view acceptLanguage;
};

struct Answer {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    std::string language;            // Content-Language, empty for none
    std::string_view kind = "error"; // for the access log
    bool allowHeader = false;        // Allow: GET, HEAD (405)
};

struct ResponderOptions {
    const host::Language* defaultLanguage = nullptr;
    const FeatureInfo* sinkhole = nullptr;
    unsigned pageStatus = 403;
};

class BlockResponder {
public:
    // Module failures are logged through log, one line each.
    BlockResponder(const ProviderTable& providers, ResponderOptions options, ProviderTable::ErrorLog log)
        : providers_(providers), options_(options), log_(std::move(log)) {}

    // Safe on many threads at once.
    Answer Respond(const RequestView& request) const;

    // A short plain-text error answer.
    static Answer Error(unsigned status, std::string text);

private:
    Answer Block(const ProviderSet& set, const FeatureInfo& feature, const Verdict& verdict,
                 const host::Language& language, const RequestView& request) const;

    const ProviderTable& providers_;
    ResponderOptions options_;
    ProviderTable::ErrorLog log_;
};

} // namespace blockpage::tool
