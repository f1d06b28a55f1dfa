// The server's TLS settings as one OpenSSL context: TLS 1.2 and 1.3 only, the server's cipher order, ALPN
// http/1.1, no renegotiation, session tickets with rotated keys and a session cache, and the certificate either
// fixed (--cert/--key) or minted during the handshake for the name the client asks for (--ca-cert/--ca-key).
#pragma once

#include "certificate_cache.h"
#include "leaf_minter.h"
#include "ticket_keys.h"
#include "tls_counters.h"
#include <blockpage_host/result.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    std::string offeredName; // the server name of the ClientHello, as sent (empty: none)
    std::string refusedName; // a server name that got no certificate of its own, and why
    std::string_view refusedWhy;
};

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

    bool Minting() const noexcept { return minter_.has_value(); }
    // The CA certificate as DER, for GET /blockpage-ca.crt; empty when not minting.
    const std::string& CaCertificateDer() const noexcept { return caDer_; }
    TlsThreadCounters& Counters(std::size_t thread) noexcept { return counters_[thread % counters_.size()]; }
    const std::vector<TlsThreadCounters>& AllCounters() const noexcept { return counters_; }
    const CertificateCache* Cache() const noexcept { return cache_.get(); }

private:
    TlsContext() = default;
    static int OnClientHello(SSL* ssl, int* alert, void* arg);
    static SSL_TICKET_RETURN OnTicket(SSL* ssl, SSL_SESSION* session, const unsigned char* keyName,
                                      std::size_t keyNameSize, SSL_TICKET_STATUS status, void* arg);
    static int OnServerName(SSL* ssl, int* alert, void* self);
    X509Ptr LeafFor(SSL* ssl, HandshakeNote* note);

    SslCtxPtr context_;
    std::optional<LeafMinter> minter_;
    std::unique_ptr<CertificateCache> cache_;
    std::unique_ptr<TicketKeys> tickets_;
    std::string caDer_;
    std::vector<TlsThreadCounters> counters_;
};

} // namespace blockpage::server::tls
