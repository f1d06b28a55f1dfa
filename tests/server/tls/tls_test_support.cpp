/*
 * Runs a real TLS handshake inside one process and gathers what the client observes, beside
 * helpers that put a CA and other files on disk and run shell commands. Handshake sets up a client
 * from the options, joins it to a server object in memory, and lets Pump step both; the results
 * are read out only after Pump succeeds. WriteCa stores through TemporaryFolder::Write, so the
 * paths it returns last no longer than the folder. Failing to make a folder or a CA throws, while
 * a failed command or handshake shows in the returned result.
 */
#include "tls_test_support.h"

#include <server/tls/ca_maker.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>

namespace blockpage::server::tls::testing {

TemporaryFolder::TemporaryFolder() {
    // mkdtemp overwrites the six X in place, so this must be a writable string; afterwards it
    // holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "blockpage-tls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor ends the process.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path TemporaryFolder::Write(const std::string& name, std::string_view bytes, unsigned mode) const {
    std::filesystem::path file = path_ / name;
    // The unnamed stream closes at the end of this statement, so the bytes are out before the mode
    // changes. chmod then sets the exact mode whatever the umask: under 022 a new file starts as
    // 0644 and becomes 0600.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ::chmod(file.c_str(), mode);
    return file;
}

CaFiles WriteCa(const TemporaryFolder& folder, const std::string& name) {
    CaRequest request;
    request.name = name;
    host::Result<MadeCa> made = MakeCa(request);
    if (!made.Ok()) throw std::runtime_error(made.Error());
    // The file names are fixed, so a second CA in the same folder replaces the first.
    return {folder.Write("ca.crt", made.Value().certificatePem, 0644),
            folder.Write("ca.key", made.Value().keyPem, 0600)};
}

X509Ptr ParsePemCertificate(const std::string& pem) {
    // The BIO reads pem's memory without copying it, so pem must outlive it. Text without a
    // readable certificate gives a null pointer.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

X509Ptr ReadPemCertificate(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParsePemCertificate(pem);
}

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk{};
    std::size_t got;
    // Reading to the end before pclose lets the command finish writing; a pipe closed early could
    // kill it with SIGPIPE.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    // An exit with 3 gives 3; a shell ended by a signal gives -1, the same as a failed popen.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool Pump(SSL* client, SSL* server) {
    // A finished side returns 1 again, so it can be stepped while the other catches up. The cap
    // turns an endless exchange into false.
    for (int round = 0; round < 100; ++round) {
        const int clientDone = SSL_do_handshake(client);
        const int serverDone = SSL_do_handshake(server);
        if (clientDone == 1 && serverDone == 1) return true;
        const int clientError = SSL_get_error(client, clientDone);
        const int serverError = SSL_get_error(server, serverDone);
        // WANT_READ and WANT_WRITE only mean waiting for the peer; other errors are final.
        const bool clientStuck =
            clientDone != 1 && clientError != SSL_ERROR_WANT_READ && clientError != SSL_ERROR_WANT_WRITE;
        const bool serverStuck =
            serverDone != 1 && serverError != SSL_ERROR_WANT_READ && serverError != SSL_ERROR_WANT_WRITE;
        if (clientStuck || serverStuck) {
            // Errors left in the thread's queue would mislead a later SSL_get_error.
            ERR_clear_error();
            return false;
        }
    }
    return false;
}

HandshakeResult Handshake(SSL_CTX* serverContext, const ClientOptions& options, void (*prepare)(SSL*, void*),
                          void* argument) {
    HandshakeResult result;
    SslCtxPtr clientContext(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(clientContext.get(), options.minVersion);
    SSL_CTX_set_max_proto_version(clientContext.get(), options.maxVersion);
    // Level 0 lets the client offer old protocols and weak ciphers, so a refusal comes from the
    // server's settings.
    SSL_CTX_set_security_level(clientContext.get(), 0);
    if (!options.tls12Ciphers.empty()) SSL_CTX_set_cipher_list(clientContext.get(), options.tls12Ciphers.c_str());
    if (!options.tickets) SSL_CTX_set_options(clientContext.get(), SSL_OP_NO_TICKET);
    if (!options.groups.empty()) SSL_CTX_set1_groups_list(clientContext.get(), options.groups.c_str());
    // With trust, a chain that fails to verify aborts the handshake; without it, the client
    // accepts any certificate.
    if (options.trust) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(clientContext.get()), options.trust);
        SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_PEER, nullptr);
    }
    result.client.reset(SSL_new(clientContext.get()));
    result.server.reset(SSL_new(serverContext));
    SSL* client = result.client.get();
    SSL* server = result.server.get();
    if (prepare) prepare(server, argument);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    // Each SSL object takes ownership of its BIO, so neither is freed here.
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    if (options.serverName) SSL_set_tlsext_host_name(client, options.serverName->c_str());
    if (options.trust && options.checkName && options.serverName) {
        // Only the checked name loses the dot: for "a.test." SNI still sends "a.test.", and the
        // certificate must match "a.test".
        std::string name = *options.serverName;
        if (!name.empty() && name.back() == '.') name.pop_back(); // as browsers match a name
        SSL_set1_host(client, name.c_str());
    }
    if (!options.protocols.empty()) {
        std::string wire;
        // ALPN wants a length byte before each name, so "http/1.1" becomes 8 and its eight
        // characters; a name must have 1 to 255 bytes.
        for (const std::string& protocol : options.protocols)
            wire += static_cast<char>(protocol.size()) + protocol;
        SSL_set_alpn_protos(client, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
    }
    if (options.session) SSL_set_session(client, options.session);

    result.done = Pump(client, server);
    if (!result.done) return result;
    // TLS 1.3 tickets come after the handshake: a read on the client takes them in.
    char none;
    SSL_read(client, &none, 0);
    // Records arrive in order, so once the client has read this byte it has also handled the
    // tickets sent before it. The session must therefore be taken after this exchange.
    SSL_write(server, "x", 1);
    SSL_read(client, &none, 1);
    result.peer.reset(SSL_get1_peer_certificate(client));
    const unsigned char* chosen = nullptr;
    unsigned chosenSize = 0;
    SSL_get0_alpn_selected(client, &chosen, &chosenSize);
    result.protocol.assign(reinterpret_cast<const char*>(chosen), chosenSize);
    result.version = SSL_version(client);
    result.cipher = SSL_get_cipher_name(client);
    result.resumed = SSL_session_reused(client) == 1;
    result.group = SSL_get_negotiated_group(client);
    result.verify = SSL_get_verify_result(client);
    // The result holds its own reference, so the session can outlive this client and be offered in
    // a later handshake through options.session.
    result.session.reset(SSL_get1_session(client));
    ERR_clear_error();
    return result;
}

} // namespace blockpage::server::tls::testing
