// The block responder: routes (the features, the health routes, /blockpage-ca.crt when minting, the sinkhole), the
// verdict from the query, the language, and the kind of answer that fits the request, composed with the providers in
// force.
#pragma once

#include "pages/feature_list.h"
#include "pages/page_parts.h"
#include "pages/verdict_options.h"
#include "server/request_answer.h"
#include "server/responder/e2guardian_query.h"
#include "server/responder/page_reason.h"
#include "server/responder/provider_table.h"
#include "server/responder/reason_part.h"
#include "server/responder/request_parameters.h"
#include "server/responder/route_table.h"
#include "server/responder/warn_gate.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blockpage::server {

// What the server knows of a page when it chooses the parts it adds to it.
struct PagePartRequest {
    const RequestView& request;
    const pages::FeatureInfo& feature;
    const pages::Verdict& verdict;
    const host::Language& language;
    // A warn page: the verdict may be passed, and the Continue part belongs on it.
    bool warn = false;
    // The page's reference id (also in its access log line).
    std::string_view reference;
    // The rule, list and filter group the filter named (empty where it did not).
    const PageReason& reason;
};

// The parts the server adds to a page (see pages/page_parts.h): filled at their markers in the composed page.
// Their HTML lives as long as the list.
struct PageParts {
    std::vector<pages::PagePart> parts;
    std::deque<std::string> html; // room for parts' HTML that is made per request (a part's view stays good)
};

struct ResponderOptions {
    const host::Language* defaultLanguage = nullptr;
    const pages::FeatureInfo* sinkhole = nullptr;
    unsigned pageStatus = 403;
    // The server-wide report address (--false-positive-url), "{url}" standing for the blocked address; empty for
    // none. A request's own false-positive-url= wins.
    std::string falsePositiveUrl;
    // Whether /readyz answers 200 (the listeners open); every provider must have come too.
    std::function<bool()> listening = [] { return true; };
    // The CA that signs the minted certificates (DER), served at /blockpage-ca.crt for installing it on clients,
    // asked for at each request (a reload may change it); none: no such route.
    std::function<std::string()> caCertificate;
    // Chooses the parts the server adds to a feature's page for a request (the Continue button of a warn page,
    // the request form); none when empty: every marker is then removed. Called on the I/O threads, for each page
    // composed. Fixed for the responder's life.
    std::function<void(const PagePartRequest& request, PageParts& parts)> pageParts;
    // Which blocks may be warn pages and which requests a pass lets through (serve --warn); none: every block
    // is one. Fixed for the responder's life; it outlives the responder.
    const WarnGate* warnGate = nullptr;
    // The labels of the reason part, which every page the server composes gets; none: the built-in English.
    // It outlives the responder.
    const ReasonLabels* reasonLabels = nullptr;
    // Routes of other parts of the server (pages with forms, the logo), looked up after the health and CA routes
    // and before the features. Fixed for the responder's life.
    std::vector<Route> routes;
};

class BlockResponder final : public Responder, public PageAnswers {
public:
    // Module failures are logged through log, one line each (serve gives it a log that limits repeats).
    BlockResponder(const ProviderTable& providers, const ResponderOptions& options, ProviderTable::ErrorLog log);

    // New options for the requests from now on (a reload of the configuration). Each is read on its own: a
    // request begun meanwhile may see one new value beside an old one, never a torn one. The CA certificate stays
    // (the TLS listeners keep theirs until a restart), and so do the report address and the listening test.
    void Change(const ResponderOptions& options) noexcept {
        defaultLanguage_.store(options.defaultLanguage, std::memory_order_relaxed);
        sinkhole_.store(options.sinkhole, std::memory_order_relaxed);
        pageStatus_.store(options.pageStatus, std::memory_order_relaxed);
    }

    // Every field of answer is set. Safe on many threads at once.
    void Respond(const RequestView& request, Answer& answer) const override;
    // A refused form's page (see PageAnswers).
    void AnswerPage(const RequestView& request, std::string_view feature, const RequestParameters& parameters,
                    bool warn, unsigned status, Answer& answer) const override;
    // The features.
    bool HasRoute(std::string_view name) const override;
    // A route under any host that takes POST.
    bool TakesForm(std::string_view blockedUrl) const override;
    // The provider set's: it counts the reloads.
    unsigned long long Generation() const override;

    // Every feature and language has its provider and the listeners are open: the server should get traffic.
    bool Ready() const;

    // The rows: health, CA, the other parts' routes, the features; and the fallback, the sinkhole or 404.
    const RouteTable& Routes() const noexcept { return routes_; }

private:
    void AnswerCa(Answer& answer) const;
    void AnswerLogo(const RouteRequest& request, Answer& answer) const;
    void AnswerFeature(const pages::FeatureInfo& feature, const RouteRequest& request, Answer& answer) const;
    void AnswerUnrouted(const RouteRequest& request, Answer& answer) const;
    // decided: the warn gate's decision made by the caller (kBlock or kWarn), the gate not asked.
    void AnswerBlock(const pages::FeatureInfo& feature, RequestParameters& parameters, const RequestView& request,
                     Answer& answer, std::optional<WarnGate::Decision> decided = std::nullopt) const;
    void AddCategories(const E2guardianQuery& query, pages::VerdictTexts& verdict) const;
    void Block(const ProviderSet& set, const pages::FeatureInfo& feature, const pages::Verdict& verdict,
               const PageReason& reason, const host::Language& language, const RequestView& request, bool warn,
               Answer& answer) const;

    const ProviderTable& providers_;
    std::atomic<const host::Language*> defaultLanguage_;
    std::atomic<const pages::FeatureInfo*> sinkhole_;
    std::atomic<unsigned> pageStatus_;
    const std::function<std::string()> caCertificate_;
    const std::string falsePositiveUrl_;
    const std::function<bool()> listening_;
    const std::function<void(const PagePartRequest&, PageParts&)> pageParts_;
    const WarnGate* const warnGate_;
    const ReasonLabels* const reasonLabels_;
    ProviderTable::ErrorLog log_;
    RouteTable routes_;
    // Category names logged as unknown, each once; more than the bound are not remembered (nor logged).
    static constexpr std::size_t kUnknownCategoriesLogged = 1000;
    mutable std::mutex unknownMutex_;
    mutable std::set<std::string> unknownCategories_;
};

} // namespace blockpage::server
