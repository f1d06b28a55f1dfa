// The block responder: routes (the features, /healthz, /blockpage-ca.crt when minting, the sinkhole), the verdict from
// the query, the language, and the kind of answer that fits the request, composed with the providers in force.
#pragma once

#include "common/feature_list.h"
#include "common/verdict_options.h"
#include "server/request_answer.h"
#include "server/responder/e2guardian_query.h"
#include "server/responder/provider_table.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace blockpage::server {

struct ResponderOptions {
    const host::Language* defaultLanguage = nullptr;
    const tool::FeatureInfo* sinkhole = nullptr;
    unsigned pageStatus = 403;
    // The CA that signs the minted certificates (DER), served at /blockpage-ca.crt for installing it on clients;
    // empty: no such route. Fixed for the responder's life.
    std::string caCertificate;
};

class BlockResponder final : public Responder {
public:
    // Module failures are logged through log, one line each (serve gives it a log that limits repeats).
    BlockResponder(const ProviderTable& providers, ResponderOptions options, ProviderTable::ErrorLog log)
        : providers_(providers), caCertificate_(std::move(options.caCertificate)), log_(std::move(log)) {
        Change(options);
    }

    // New options for the requests from now on (a reload of the configuration). Each is read on its own: a
    // request begun meanwhile may see one new value beside an old one, never a torn one. The CA certificate stays
    // (the TLS listeners keep theirs until a restart).
    void Change(const ResponderOptions& options) noexcept {
        defaultLanguage_.store(options.defaultLanguage, std::memory_order_relaxed);
        sinkhole_.store(options.sinkhole, std::memory_order_relaxed);
        pageStatus_.store(options.pageStatus, std::memory_order_relaxed);
    }

    // Every field of answer is set. Safe on many threads at once.
    void Respond(const RequestView& request, Answer& answer) const override;
    // The features.
    bool HasRoute(std::string_view name) const override;
    // The provider set's: it counts the reloads.
    unsigned long long Generation() const override;

private:
    void AddCategories(const E2guardianQuery& query, tool::VerdictTexts& verdict) const;
    void Block(const ProviderSet& set, const tool::FeatureInfo& feature, const tool::Verdict& verdict,
               const host::Language& language, const RequestView& request, Answer& answer) const;

    const ProviderTable& providers_;
    std::atomic<const host::Language*> defaultLanguage_;
    std::atomic<const tool::FeatureInfo*> sinkhole_;
    std::atomic<unsigned> pageStatus_;
    const std::string caCertificate_;
    ProviderTable::ErrorLog log_;
    // Category names logged as unknown, each once; more than the bound are not remembered (nor logged).
    static constexpr std::size_t kUnknownCategoriesLogged = 1000;
    mutable std::mutex unknownMutex_;
    mutable std::set<std::string> unknownCategories_;
};

} // namespace blockpage::server
