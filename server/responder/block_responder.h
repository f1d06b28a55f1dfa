// The block responder: routes (the features, /healthz, /blockpage-ca.crt when minting, the sinkhole), the verdict from
// the query, the language, and the kind of answer that fits the request, composed with the providers in force.
#pragma once

#include "common/feature_list.h"
#include "common/verdict_options.h"
#include "server/request_answer.h"
#include "server/responder/provider_table.h"

#include <string>
#include <string_view>

namespace blockpage::server {

struct ResponderOptions {
    const host::Language* defaultLanguage = nullptr;
    const tool::FeatureInfo* sinkhole = nullptr;
    unsigned pageStatus = 403;
    // The CA that signs the minted certificates (DER), served at /blockpage-ca.crt for installing it on clients;
    // empty: no such route.
    std::string caCertificate;
};

class BlockResponder final : public Responder {
public:
    // Module failures are logged through log, one line each.
    BlockResponder(const ProviderTable& providers, ResponderOptions options, ProviderTable::ErrorLog log)
        : providers_(providers), options_(std::move(options)), log_(std::move(log)) {}

    // Every field of answer is set. Safe on many threads at once.
    void Respond(const RequestView& request, Answer& answer) const override;

private:
    void Block(const ProviderSet& set, const tool::FeatureInfo& feature, const tool::Verdict& verdict,
               const host::Language& language, const RequestView& request, Answer& answer) const;

    const ProviderTable& providers_;
    ResponderOptions options_;
    ProviderTable::ErrorLog log_;
};

} // namespace blockpage::server
