// The server's TLS settings as one OpenSSL context: TLS 1.2 and 1.3 only, the server's cipher order, ALPN
// http/1.1, no renegotiation, session tickets with rotated keys and a session cache, and the certificate either
// fixed (--cert/--key) or minted during the handshake for the name the client asks for (--ca-cert/--ca-key).
// The certificate files are read again on Reload (SIGHUP), as nginx and haproxy do.
#pragma once

#include "certificate_cache.h"
#include "leaf_minter.h"
#include "ticket_keys.h"
#include "tls_counters.h"
#include <blockpage_host/result.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::tls {

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

struct TlsSettings {
    static constexpr std::size_t kDefaultCacheCapacity = 8192;

    std::optional<CertificateFiles> fixed;   // --cert (a chain) and --key
    std::optional<CertificateFiles> minting; // --ca-cert and --ca-key
    std::size_t cacheCapacity = kDefaultCacheCapacity;
    std::chrono::seconds ticketLifetime = TicketKeys::kDefaultLifetime;
    unsigned threads = 1; // one set of counters for each
};

// What a connection tells its handshake, and what the handshake leaves it to log.
struct HandshakeNote {
    std::string localAddress; // the address the client connected to: the certificate of a client without a name
    TlsThreadCounters* counters = nullptr;
    std::string refusedName; // a server name that got no certificate of its own, and why
    std::string_view refusedWhy;
};

// When a certificate in force expires: the CA's ("ca") when minting, the served one's ("served") with --cert.
struct CertificateExpiry {
    std::string_view kind;
    std::int64_t notAfter = 0; // seconds since the Unix epoch
};

// What handshakes serve, read from the files: replaced whole by a reload, while each handshake keeps the one it
// began with.
struct ServedCertificates;

class TlsContext {
public:
    // Loads the files (each refusal names its file and the fix) and sets up the context.
    static host::Result<std::unique_ptr<TlsContext>> Make(const TlsSettings& settings);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // The OpenSSL context; SSL_CTX_up_ref it to hand it to another owner.
    SSL_CTX* Native() const noexcept { return context_.get(); }
    // Ties a connection's note to its SSL object before the handshake; the note outlives the handshake.
    static void Attach(SSL* ssl, HandshakeNote* note);

    // Reads the certificate and key files again (SIGHUP): handshakes from then on serve the new pair (a new CA's
    // leaves are minted afresh). A pair that does not load leaves the running one in force, and the error says
    // why, naming the file.
    host::Result<bool> Reload();

    bool Minting() const noexcept { return settings_.minting.has_value(); }
    // The CA certificate in force as DER, for GET /blockpage-ca.crt; empty when not minting.
    std::string CaCertificateDer() const;
    // The expiry of each certificate in force, for the metrics.
    std::vector<CertificateExpiry> Expiries() const;
    TlsThreadCounters& Counters(std::size_t thread) noexcept { return counters_[thread % counters_.size()]; }
    const std::vector<TlsThreadCounters>& AllCounters() const noexcept { return counters_; }

private:
    TlsContext() = default;
    static int OnClientHello(SSL* ssl, int* alert, void* arg);
    static int OnServerName(SSL* ssl, int* alert, void* self);
    std::shared_ptr<const ServedCertificates> Served() const;

    TlsSettings settings_;
    SslCtxPtr context_;
    std::unique_ptr<TicketKeys> tickets_;
    mutable std::mutex servedMutex_; // held only to copy or replace served_
    std::shared_ptr<const ServedCertificates> served_;
    std::vector<TlsThreadCounters> counters_;
};

} // namespace blockpage::server::tls
