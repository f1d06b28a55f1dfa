// The passes of warn pages in the server: which blocks are warn pages, whether a request's pass cookie lets it
// through (ICAP answers 204), and the continue route that gives a pass, each refusal logged once per reason and
// interval and counted for the metrics with the passes issued and honoured.
//
// The continue form posts to /.blockpage/continue: in place (ICAP) under the blocked host itself, its verdict the
// ICAP service's, its body "url=" the blocked address, answered with a host-only cookie and a 303 back to that
// address; on the server's own host (redirect set-ups) with the verdict in the body too, answered with a page that
// goes on by itself (a refresh and a link, no script) to the blocked address with the pass in it
// (?blockpage_pass=...), which pass-helper checks in Squid: a 303 to the site's origin would be a form target the
// warn page's form-action 'self' forbids. A post from
// another site than the page's (Origin, Sec-Fetch-Site) gets no pass, nor does an address on another host.
#pragma once

#include "pass_authority.h"
#include "server/ops/metrics_text.h"
#include "server/responder/block_responder.h"
#include "server/responder/route_table.h"
#include "server/responder/warn_gate.h"
#include "warn_texts.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace blockpage::server::passes {

inline constexpr std::string_view kContinuePath = "/.blockpage/continue";

class PassGate final : public WarnGate {
public:
    // log(kind, line): a refusal's line, repeat-limited by kind (serve's error log).
    using Log = std::function<void(const std::string& kind, const std::string& line)>;
    PassGate(const PassAuthority& authority, Log log, WarnTexts texts = {});

    Decision Decide(const RequestView& request, std::string_view feature, const pages::Verdict& verdict,
                    bool warn) const override;
    // The continue route (any host, POST).
    Route ContinueRoute() const;
    // The Continue part of a warn page (ResponderOptions::pageParts).
    void AddParts(const PagePartRequest& request, PageParts& parts) const;
    // blockpage_passes_total{result="issued"|"honoured"} and blockpage_pass_refusals_total{reason}.
    void WriteMetrics(MetricsText& text) const;

    std::uint64_t Issued() const noexcept { return issued_.load(std::memory_order_relaxed); }
    std::uint64_t Honoured() const noexcept { return honoured_.load(std::memory_order_relaxed); }
    std::uint64_t Refused(PassRefusal refusal) const noexcept;

private:
    void Continue(const RouteRequest& request, Answer& answer) const;
    void Refuse(PassRefusal refusal, std::string_view host) const;

    const PassAuthority& authority_;
    Log log_;
    WarnTexts texts_;
    mutable std::atomic<std::uint64_t> issued_{0};
    mutable std::atomic<std::uint64_t> honoured_{0};
    mutable std::array<std::atomic<std::uint64_t>, std::size(kPassRefusals)> refused_{};
};

// The scope of a verdict for a request's client at host: the verdict's category ids, ascending, each once.
PassScope ScopeOf(std::string_view client, std::string_view user, std::string_view host, std::string_view feature,
                  const pages::Verdict& verdict);

} // namespace blockpage::server::passes
