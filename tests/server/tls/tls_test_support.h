// Fixtures of the TLS tests: a CA in a fresh folder, files with chosen modes, and a handshake between two SSL
// objects in memory, so that what the server's context does is seen as a client sees it.
#pragma once

#include <server/tls/openssl_handles.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::tls::testing {

// A folder of its own under the temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& Path() const noexcept { return path_; }
    std::filesystem::path Write(const std::string& name, std::string_view bytes, unsigned mode = 0600) const;

private:
    std::filesystem::path path_;
};

struct CaFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A CA made by MakeCa, written as ca.crt (0644) and ca.key (0600) into the folder.
CaFiles WriteCa(const TemporaryFolder& folder, const std::string& name = "test CA");

X509Ptr ReadPemCertificate(const std::filesystem::path& file);
X509Ptr ParsePemCertificate(const std::string& pem);

// The output and exit status of a command run through the shell.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& command);

struct ClientOptions {
    std::optional<std::string> serverName;
    std::vector<std::string> protocols = {"http/1.1"}; // ALPN offer; empty offers none
    int maxVersion = TLS1_3_VERSION;
    int minVersion = TLS1_VERSION;
    std::string tls12Ciphers; // empty: OpenSSL's default list
    SSL_SESSION* session = nullptr;
    bool tickets = true;
    std::string groups;    // key-exchange groups, the first one's share sent; empty: OpenSSL's default
    X509* trust = nullptr; // verify the server's chain against this CA
    bool checkName = true; // and, with trust, that the certificate names serverName
};

struct HandshakeResult {
    bool done = false;
    X509Ptr peer;
    std::string protocol; // ALPN chosen
    int version = 0;
    std::string cipher;
    bool resumed = false;
    int group = 0;    // the key-exchange group's NID
    long verify = -1; // X509_V_OK when trust was given and the chain verified
    std::unique_ptr<SSL_SESSION, OpenSslFree<SSL_SESSION, SSL_SESSION_free>> session;
    SslPtr server; // kept for a later renegotiation attempt
    SslPtr client;
};

// A client handshake with a server SSL object made from the context; before it starts, prepare(server) runs
// (to attach a note). Both sides exchange bytes through a BIO pair until neither moves on.
HandshakeResult Handshake(SSL_CTX* server, const ClientOptions& options, void (*prepare)(SSL*, void*) = nullptr,
                          void* argument = nullptr);

// Moves bytes between two SSL objects joined by a BIO pair until neither can go on; true when both are done.
bool Pump(SSL* client, SSL* server);

} // namespace blockpage::server::tls::testing
