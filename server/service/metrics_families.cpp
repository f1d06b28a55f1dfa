/*
 * Builds the function that writes the service's extra metrics families into a metrics text. The
 * TLS part is made once and wrapped with the pass gate and the request desk; the counts themselves
 * are read anew at each call. Without BLOCKPAGE_TLS nothing here is compiled.
 */
#include "server/service/metrics_families.h"

#if BLOCKPAGE_TLS
#include "server/ops/metrics_text.h"
#include "server/passes/pass_gate.h"
#include "server/requests/request_desk.h"
#include "server/tls/tls_context.h"

#include <array>
#include <atomic>
#include <cstdint>
#endif

namespace blockpage::server {

#if BLOCKPAGE_TLS
namespace {

ServerMetrics::MoreFamilies TlsFamilies(const tls::TlsContext* context) {
    // The empty function is what the caller tests for before calling it.
    if (!context) return {};
    // Holds the bare pointer, so the context must outlive the returned function.
    return [context](MetricsText& text) {
        using tls::kHandshakeResultNames;
        // Starts from zero at each call, since the threads' counters are already running totals;
        // slot i belongs to the result named at i in kHandshakeResultNames.
        std::array<std::uint64_t, kHandshakeResultNames.size()> handshakes{};
        std::uint64_t minted = 0;
        for (const tls::TlsThreadCounters& counters : context->AllCounters()) {
            // Relaxed loads suffice for independent counts: handshakes going on meanwhile may show
            // in one sum and not yet in another.
            for (std::size_t i = 0; i < handshakes.size(); ++i)
                handshakes[i] += counters.handshakes[i].load(std::memory_order_relaxed);
            minted += counters.minted.load(std::memory_order_relaxed);
        }
        text.Family("blockpage_tls_handshakes_total", "counter", "TLS handshakes, by result.");
        for (std::size_t i = 0; i < handshakes.size(); ++i)
            text.Sample("blockpage_tls_handshakes_total", {{"result", kHandshakeResultNames[i]}}, handshakes[i]);
        text.Family("blockpage_certificates_minted_total", "counter",
                    "Certificates minted for the names (and addresses) not in the cache.");
        text.Sample("blockpage_certificates_minted_total", {}, minted);
        text.Family("blockpage_certificate_expiry_timestamp_seconds", "gauge",
                    "When the certificate in force expires, in seconds since the Unix epoch: the CA's (kind=ca) "
                    "when minting, the served one's (kind=served) with --cert.");
        for (const tls::CertificateExpiry& expiry : context->Expiries())
            text.Sample("blockpage_certificate_expiry_timestamp_seconds", {{"kind", expiry.kind}},
                        static_cast<double>(expiry.notAfter));
    };
}

} // namespace

ServerMetrics::MoreFamilies ServiceFamilies(const tls::TlsContext* context, const passes::PassGate* gate,
                                            const requests::RequestDesk* desk) {
    // The gate and the desk are captured as bare pointers too and must live as long as the
    // function; either may be null.
    return [tlsFamilies = TlsFamilies(context), gate, desk](MetricsText& text) {
        if (tlsFamilies) tlsFamilies(text);
        if (gate) gate->WriteMetrics(text);
        if (desk) desk->WriteMetrics(text);
    };
}
#endif

} // namespace blockpage::server
