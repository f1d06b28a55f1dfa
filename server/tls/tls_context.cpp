#include "tls_context.h"

#include "host_name.h"
#include "key_files.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <ctime>

namespace blockpage::server::tls {

namespace {

// The server's order: AES-GCM (hardware) before ChaCha20 (phones without it choose it anyway in TLS 1.3), ECDSA
// before RSA keys for a fixed certificate of either kind; forward secrecy only.
constexpr const char* kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
constexpr const char* kTls13Ciphers = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";
// Key exchange by X25519 or P-256 only: a P-384 share costs the server some seven times the CPU of X25519, and
// OpenSSL 3.0 has no server preference among the groups a client offers. A client whose share is another group
// it supports gets a HelloRetryRequest for one of these; one that supports neither is refused.
constexpr const char* kGroups = "X25519:P-256";
// The context's session ID context; each handshake gets one of its certificate's (OnClientHello).
constexpr unsigned char kSessionContext[] = "blockpage";
// A server cache entry is about 1 KB: at most this many sessions of clients without ticket support.
constexpr long kSessionCacheSize = 20000;

int NoteIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// ALPN: http/1.1 when the client offers it; a client that offers only other protocols is refused, as RFC 7301
// asks, rather than left to speak a protocol the server does not.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outSize, const unsigned char* offered,
                   unsigned int offeredSize, void*) {
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outSize, kHttp11, sizeof kHttp11, offered, offeredSize) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

std::string Fail(const std::string& what) {
    return what + ": " + OpenSslReason();
}

// --cert's certificates (the server's, then its issuers) and --key's key, checked as a context takes them (a key
// that is not the certificate's, one too weak for the security level) on a context of its own.
std::string CheckFixedPair(const std::vector<X509Ptr>& certificates, EVP_PKEY* key, const CertificateFiles& files) {
    const SslCtxPtr check(SSL_CTX_new(TLS_server_method()));
    if (!check) return Fail("cannot set up TLS");
    if (SSL_CTX_use_certificate(check.get(), certificates.front().get()) != 1)
        return Fail("--cert: '" + files.certificate.string() + "' cannot be used");
    for (std::size_t i = 1; i < certificates.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(check.get(), certificates[i].get()) != 1)
            return Fail("--cert: '" + files.certificate.string() + "' has an issuer that cannot be used");
    }
    if (SSL_CTX_use_PrivateKey(check.get(), key) != 1 || SSL_CTX_check_private_key(check.get()) != 1) {
        ERR_clear_error();
        return "--key: '" + files.key.string() + "' is not the key of the certificate in '" +
               files.certificate.string() + "'; give the key made with it";
    }
    return {};
}

// Seconds since the Unix epoch of a certificate's notAfter; 0 when it cannot be read.
std::int64_t NotAfter(X509* certificate) {
    std::tm time{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &time) != 1) {
        ERR_clear_error();
        return 0;
    }
    return static_cast<std::int64_t>(timegm(&time));
}

struct ChainFree {
    void operator()(STACK_OF(X509) * chain) const noexcept { sk_X509_pop_free(chain, X509_free); }
};

} // namespace

// The fixed certificate, its issuers and key; or the minter and the leaves it minted.
struct ServedCertificates {
    X509Ptr certificate;
    std::unique_ptr<STACK_OF(X509), ChainFree> chain;
    PkeyPtr key;
    std::optional<LeafMinter> minter;
    std::unique_ptr<CertificateCache> cache;
    std::string caDer;
    std::vector<CertificateExpiry> expiries;
};

namespace {

// Reads the files of settings into what handshakes serve; the error names the file and the fix.
host::Result<std::shared_ptr<const ServedCertificates>> LoadServed(const TlsSettings& settings) {
    using Result = host::Result<std::shared_ptr<const ServedCertificates>>;
    auto served = std::make_shared<ServedCertificates>();
    if (settings.fixed) {
        host::Result<std::vector<X509Ptr>> chain = ReadCertificates(settings.fixed->certificate);
        if (!chain.Ok()) return Result::Fail("--cert: " + chain.Error());
        host::Result<PkeyPtr> key = ReadPrivateKey(settings.fixed->key, KeyAccess::kOwnerAndGroup);
        if (!key.Ok()) return Result::Fail("--key: " + key.Error());
        std::vector<X509Ptr>& certificates = chain.Value();
        if (std::string problem = CheckFixedPair(certificates, key.Value().get(), *settings.fixed); !problem.empty())
            return Result::Fail(problem);
        served->certificate = std::move(certificates.front());
        served->key = std::move(key.Value());
        served->chain.reset(sk_X509_new_null());
        if (!served->chain) return Result::Fail(Fail("cannot set up TLS"));
        for (std::size_t i = 1; i < certificates.size(); ++i) {
            if (sk_X509_push(served->chain.get(), certificates[i].get()) == 0)
                return Result::Fail(Fail("cannot set up TLS"));
            static_cast<void>(certificates[i].release()); // the chain owns it now
        }
        served->expiries.push_back({"served", NotAfter(served->certificate.get())});
        return Result(std::move(served));
    }
    host::Result<CertificateAuthority> ca =
        LoadCertificateAuthority(settings.minting->certificate, settings.minting->key);
    if (!ca.Ok()) return Result::Fail(ca.Error());
    served->caDer = CertificateDer(ca.Value().certificate.get());
    served->expiries.push_back({"ca", NotAfter(ca.Value().certificate.get())});
    host::Result<LeafMinter> minter = LeafMinter::Make(std::move(ca.Value()));
    if (!minter.Ok()) return Result::Fail(minter.Error());
    if (served->caDer.empty()) return Result::Fail(Fail("cannot set up minting"));
    served->minter.emplace(std::move(minter.Value()));
    served->cache = std::make_unique<CertificateCache>(settings.cacheCapacity);
    return Result(std::move(served));
}

} // namespace

TlsContext::~TlsContext() = default;

host::Result<std::unique_ptr<TlsContext>> TlsContext::Make(const TlsSettings& settings) {
    using Result = host::Result<std::unique_ptr<TlsContext>>;
    if (settings.fixed.has_value() == settings.minting.has_value())
        return Result::Fail("HTTPS needs either --cert and --key or --ca-cert and --ca-key");
    std::unique_ptr<TlsContext> self(new TlsContext());
    self->settings_ = settings;
    self->counters_ = std::vector<TlsThreadCounters>(std::max(settings.threads, 1u));
    self->context_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* context = self->context_.get();
    if (!context) return Result::Fail(Fail("cannot set up TLS"));

    const bool configured =
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
        SSL_CTX_set_cipher_list(context, kTls12Ciphers) == 1 && SSL_CTX_set_ciphersuites(context, kTls13Ciphers) == 1 &&
        SSL_CTX_set1_groups_list(context, kGroups) == 1 &&
        SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1) == 1 &&
        // One ticket after a full TLS 1.3 handshake: an HTTP/1.1 client resumes one connection at a time.
        SSL_CTX_set_num_tickets(context, 1) == 1;
    if (!configured) return Result::Fail(Fail("cannot set up TLS"));
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Idle keep-alive connections give their read and write buffers back (some 34 KB each). The chain sent is
    // the one given (--cert's file) or none (a minted leaf): no issuer is looked for in a store at each handshake.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_NO_AUTO_CHAIN);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(context, kSessionCacheSize);
    SSL_CTX_set_alpn_select_cb(context, SelectProtocol, nullptr);
    self->tickets_ = std::make_unique<TicketKeys>(settings.ticketLifetime);
    self->tickets_->Install(context);
    SSL_CTX_set_client_hello_cb(context, &TlsContext::OnClientHello, nullptr);

    host::Result<std::shared_ptr<const ServedCertificates>> served = LoadServed(settings);
    if (!served.Ok()) return Result::Fail(served.Error());
    self->served_ = std::move(served.Value());
    // Each handshake's certificate and key are set by the server-name callback (called with or without a name),
    // from what is in force when it begins.
    SSL_CTX_set_tlsext_servername_callback(context, &TlsContext::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(context, self.get());
    return self;
}

host::Result<bool> TlsContext::Reload() {
    host::Result<std::shared_ptr<const ServedCertificates>> served = LoadServed(settings_);
    if (!served.Ok()) return host::Result<bool>::Fail(served.Error());
    const std::lock_guard lock(servedMutex_);
    served_ = std::move(served.Value());
    return true;
}

std::shared_ptr<const ServedCertificates> TlsContext::Served() const {
    const std::lock_guard lock(servedMutex_);
    return served_;
}

std::string TlsContext::CaCertificateDer() const {
    return Served()->caDer;
}

std::vector<CertificateExpiry> TlsContext::Expiries() const {
    return Served()->expiries;
}

void TlsContext::Attach(SSL* ssl, HandshakeNote* note) {
    SSL_set_ex_data(ssl, NoteIndex(), note);
}

namespace {

// The certificate of a handshake: for the name the client asks for when it is a host name, else for the address
// it connected to. A name not yet kept is minted now, so that even the first visit gets its certificate.
X509Ptr LeafFor(SSL* ssl, HandshakeNote* note, const ServedCertificates& served) {
    std::string key;
    bool named = false;
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
        HostNameCheck check = CheckHostName(name);
        if (check.Ok()) {
            key = std::move(check.name);
            named = true;
        } else if (note) {
            note->refusedName = name;
            note->refusedWhy = check.problem;
        }
    }
    // Keyed apart from host names: an address text holds a colon or ends in digits, which no host name does.
    if (!named) {
        if (!note || note->localAddress.empty()) return nullptr;
        key = note->localAddress;
    }
    if (X509Ptr found = served.cache->Find(key)) return found;
    X509Ptr minted = named ? served.minter->ForHostName(key) : served.minter->ForAddress(key);
    if (!minted) return nullptr;
    if (note && note->counters) note->counters->minted.fetch_add(1, std::memory_order_relaxed);
    return served.cache->Insert(key, std::move(minted));
}

} // namespace

// A session resumes only on a handshake that would be served its certificate: the session ID context is made per
// certificate (the name the ClientHello asks for, or the address it came to when it names no host), before OpenSSL
// looks for the session to resume, and OpenSSL resumes no session of another context. That holds for the session
// cache, TLS 1.2 tickets and TLS 1.3 ones alike: offered with another name, a session gets a full handshake with
// that name's certificate (RFC 6066, section 3; OpenSSL 3.0 itself resumes across names).
int TlsContext::OnClientHello(SSL* ssl, int* alert, void*) {
    const auto* note = static_cast<const HandshakeNote*>(SSL_get_ex_data(ssl, NoteIndex()));
    std::string certificate = "address " + (note ? note->localAddress : std::string());
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // server_name: a list (2 bytes of length) of one entry: type 0 (host_name), 2 bytes of length, the name.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &size) == 1 && size >= 5 && data[2] == 0) {
        const std::size_t length = (static_cast<std::size_t>(data[3]) << 8) | data[4];
        if (length <= size - 5) {
            HostNameCheck check = CheckHostName(std::string_view(reinterpret_cast<const char*>(data + 5), length));
            if (check.Ok()) certificate = "name " + check.name;
        }
    }
    const std::string covered = "blockpage session\n" + certificate;
    unsigned char context[SHA256_DIGEST_LENGTH];
    static_assert(sizeof context <= SSL_MAX_SID_CTX_LENGTH);
    if (SHA256(reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), context) == nullptr ||
        SSL_set_session_id_context(ssl, context, sizeof context) != 1) {
        ERR_clear_error();
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

int TlsContext::OnServerName(SSL* ssl, int* alert, void* self) {
    auto* note = static_cast<HandshakeNote*>(SSL_get_ex_data(ssl, NoteIndex()));
    const std::shared_ptr<const ServedCertificates> served = static_cast<TlsContext*>(self)->Served();
    bool used = false;
    if (served->minter) {
        const X509Ptr leaf = LeafFor(ssl, note, *served);
        // Every leaf of one CA has the minter's key.
        used = leaf && SSL_use_cert_and_key(ssl, leaf.get(), served->minter->LeafKey(), nullptr, 1) == 1;
    } else {
        used = SSL_use_cert_and_key(ssl, served->certificate.get(), served->key.get(), served->chain.get(), 1) == 1;
    }
    if (!used) {
        ERR_clear_error();
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
}

} // namespace blockpage::server::tls
