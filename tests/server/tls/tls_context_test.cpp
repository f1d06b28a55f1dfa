// The server's TLS context seen from a client, handshakes in memory: versions, cipher order, ALPN, the
// certificate minted for the name asked for, resumption and renegotiation, the certificates read again.
#include "tls_test_support.h"

#include <server/tls/tls_context.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace blockpage::server::tls {
namespace {

using testing::ClientOptions;
using testing::Handshake;
using testing::TemporaryFolder;

// Connects a client to the server's TLS context in memory and checks what the client ends up with:
// version, cipher, protocol, certificate and whether the session was resumed. AttachNote is handed
// to the handshake helper and ties a HandshakeNote to an SSL object; the note carries the local
// address and the counters in, and a refused name with its reason out. The minting tests share a
// fixture with one context and one note, so its certificate cache and counts build up within a
// test. The fixed-certificate tests make their own contexts, and the reload tests replace files on
// disk before they call Reload.
void AttachNote(SSL* ssl, void* note) {
    TlsContext::Attach(ssl, static_cast<HandshakeNote*>(note));
}

class MintingContext : public ::testing::Test {
protected:
    // The members declared below are initialised before this body runs, so the CA files already
    // exist when the settings name them. A failure throws, which ends the test before its own body
    // starts.
    MintingContext() {
        TlsSettings settings;
        settings.minting = CertificateFiles{files.certificate, files.key};
        settings.threads = 2;
        host::Result<std::unique_ptr<TlsContext>> made = TlsContext::Make(settings);
        if (!made.Ok()) throw std::runtime_error(made.Error());
        context = std::move(made.Value());
        note.localAddress = "127.0.0.1";
        // The tests read the number of minted certificates through this pointer. Nothing resets it
        // between handshakes, so the numbers they expect are running totals.
        note.counters = &context->Counters(1);
    }

    testing::HandshakeResult Connect(ClientOptions options) {
        // The client trusts the fixture's CA unless the test names another, as the reload test
        // does once the CA has changed.
        if (!options.trust) options.trust = ca.get();
        // Cleared before each handshake, so that what a test finds here belongs to the latest one
        // and not to an earlier refusal.
        note.refusedName.clear();
        note.refusedWhy = {};
        return Handshake(context->Native(), options, AttachNote, &note);
    }

    TemporaryFolder folder;
    testing::CaFiles files = testing::WriteCa(folder);
    X509Ptr ca = testing::ReadPemCertificate(files.certificate);
    std::unique_ptr<TlsContext> context;
    HandshakeNote note;
};

// X509_check_host returns 1 for a match, 0 for none and a negative number for an error, hence the
// comparison. Wildcards are switched off, so a certificate for *.example would not count as one
// for blocked.example.
bool Names(X509* certificate, const std::string& name) {
    return X509_check_host(certificate, name.data(), name.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr) == 1;
}

TEST_F(MintingContext, ANewNameGetsItsCertificateOnTheFirstHandshakeAndFromTheCacheAfter) {
    ClientOptions options;
    options.serverName = "blocked.example";
    const auto first = Connect(options);
    ASSERT_TRUE(first.done);
    EXPECT_EQ(first.verify, X509_V_OK);
    EXPECT_TRUE(Names(first.peer.get(), "blocked.example"));
    EXPECT_EQ(first.version, TLS1_3_VERSION);
    EXPECT_EQ(first.protocol, "http/1.1");
    EXPECT_EQ(note.counters->minted.load(), 1u);
    EXPECT_TRUE(note.refusedName.empty());

    // No session is offered, so this is a full handshake again. X509_cmp giving 0 means the very
    // same certificate and not just another for the name, since a newly minted one would have a
    // different serial; the count stays at 1 as well.
    const auto again = Connect(options);
    ASSERT_TRUE(again.done);
    EXPECT_EQ(X509_cmp(again.peer.get(), first.peer.get()), 0);
    EXPECT_EQ(note.counters->minted.load(), 1u);

    // Upper case and the trailing dot are dropped before minting: the certificate is for
    // other.example.
    options.serverName = "Other.Example.";
    const auto other = Connect(options);
    ASSERT_TRUE(other.done);
    EXPECT_TRUE(Names(other.peer.get(), "other.example"));
    EXPECT_EQ(note.counters->minted.load(), 2u);
    EXPECT_EQ(context->CaCertificateDer(), CertificateDer(ca.get()));
}

// A name that is no host name, or none, gets the certificate of the address the client connected to.
TEST_F(MintingContext, NoHostNameGetsTheAddressCertificateAndTheNoteSaysWhy) {
    struct FallbackCase {
        std::optional<std::string> serverName;
        const char* why; // empty: no name was sent, nothing to say
    };
    // The first three rows are names refused for different reasons: an underscore, an address in
    // place of a name, and a label that begins with a hyphen. The last row sends no name at all,
    // which is not a refusal.
    for (const FallbackCase& c :
         {FallbackCase{"bad_name.example", "no letter, digit"}, FallbackCase{"192.0.2.7", "IPv4 address"},
          FallbackCase{"-dash.example", "hyphen"}, FallbackCase{std::nullopt, ""}}) {
        SCOPED_TRACE(c.serverName.value_or("(no name)"));
        ClientOptions options;
        options.serverName = c.serverName;
        // The certificate that comes back is for an address, so it cannot match the name that was
        // asked for.
        options.checkName = false;
        const auto result = Connect(options);
        ASSERT_TRUE(result.done);
        EXPECT_EQ(X509_check_ip_asc(result.peer.get(), "127.0.0.1", 0), 1);
        // The condition reads the first character of why. The note must repeat the name as it was
        // sent when a reason is expected, and stay empty when no name was sent.
        EXPECT_EQ(note.refusedName, c.serverName && *c.why ? *c.serverName : "");
        EXPECT_NE(std::string(note.refusedWhy).find(c.why), std::string::npos) << note.refusedWhy;
    }
    EXPECT_EQ(note.counters->minted.load(), 1u); // one address certificate for all of them
}

TEST_F(MintingContext, VersionsCiphersAndProtocols) {
    struct ClientCase {
        const char* what;
        ClientOptions options;
        bool done;
        int version;
        const char* cipher;
        const char* protocol;
    };
    // Every row starts from the same options and the same name, and the function it passes changes
    // only what that row is about.
    const auto with = [](auto change) {
        ClientOptions options;
        options.serverName = "v.example";
        change(options);
        return options;
    };
    const ClientCase cases[] = {
        {"TLS 1.3", with([](ClientOptions&) {}), true, TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "http/1.1"},
        {"TLS 1.2, the server's cipher order over the client's", with([](ClientOptions& o) {
             o.maxVersion = TLS1_2_VERSION;
             // The client puts CHACHA20 first and AES128 last. The server still has to choose
             // AES128, which shows that its own order decides.
             o.tls12Ciphers =
                 "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256";
         }),
         true, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", "http/1.1"},
        {"TLS 1.1 is refused", with([](ClientOptions& o) { o.maxVersion = TLS1_1_VERSION; }), false, 0, "", ""},
        {"TLS 1.2 without forward secrecy is refused", with([](ClientOptions& o) {
             o.maxVersion = TLS1_2_VERSION;
             // Both suites exchange the key by RSA, without an ephemeral key, so what was recorded
             // could be decrypted later by whoever obtains the server's key.
             o.tls12Ciphers = "AES128-GCM-SHA256:AES256-SHA";
         }),
         false, 0, "", ""},
        {"h2 and http/1.1 offered: http/1.1", with([](ClientOptions& o) {
             // The client prefers h2, yet the answer must be http/1.1, the only one of the two
             // that the server speaks.
             o.protocols = {"h2", "http/1.1"};
         }),
         true, TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "http/1.1"},
        {"only h2 offered: refused", with([](ClientOptions& o) { o.protocols = {"h2"}; }), false, 0, "", ""},
        {"no ALPN: served", with([](ClientOptions& o) { o.protocols.clear(); }), true, TLS1_3_VERSION,
         "TLS_AES_128_GCM_SHA256", ""},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = Connect(c.options);
        ASSERT_EQ(result.done, c.done);
        // A refused handshake has no version, cipher or protocol to compare; those rows hold 0 and
        // empty strings as fillers.
        if (!c.done) continue;
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.cipher, c.cipher);
        EXPECT_EQ(result.protocol, c.protocol);
    }
}

TEST_F(MintingContext, AReturningClientResumesWithATicketOrFromTheSessionCache) {
    struct ResumeCase {
        const char* what;
        int version;
        bool tickets;
    };
    // With tickets off, a TLS 1.2 client can only offer a session id, so the server must have kept
    // the session itself. The third row reaches the session cache in this way.
    for (const ResumeCase& c :
         {ResumeCase{"TLS 1.3 ticket", TLS1_3_VERSION, true}, ResumeCase{"TLS 1.2 ticket", TLS1_2_VERSION, true},
          ResumeCase{"TLS 1.2 session cache", TLS1_2_VERSION, false}}) {
        SCOPED_TRACE(c.what);
        ClientOptions options;
        options.serverName = "resume.example";
        options.maxVersion = c.version;
        options.tickets = c.tickets;
        const auto first = Connect(options);
        ASSERT_TRUE(first.done);
        // All rows use the same name, but no session has been offered yet, so what an earlier row
        // left behind must not make this handshake resume.
        EXPECT_FALSE(first.resumed);
        ASSERT_TRUE(first.session);
        // Only the raw pointer is passed on; first owns the session and has to live until the
        // second handshake is over.
        options.session = first.session.get();
        const auto second = Connect(options);
        ASSERT_TRUE(second.done);
        EXPECT_TRUE(second.resumed);
    }
}

// A session resumes only for the name it was made for, from a ticket or from the session cache: offered with
// another, the handshake is a full one, with the other name's certificate.
TEST_F(MintingContext, ASessionOfferedForAnotherNameMakesAFullHandshakeWithThatNamesCertificate) {
    struct SessionCase {
        const char* what;
        int version;
        bool tickets;
    };
    for (const SessionCase& c :
         {SessionCase{"TLS 1.3 ticket", TLS1_3_VERSION, true}, SessionCase{"TLS 1.2 ticket", TLS1_2_VERSION, true},
          SessionCase{"TLS 1.2 session cache", TLS1_2_VERSION, false}}) {
        SCOPED_TRACE(c.what);
        ClientOptions options;
        options.serverName = "first.example";
        options.maxVersion = c.version;
        options.tickets = c.tickets;
        const auto first = Connect(options);
        ASSERT_TRUE(first.done && first.session);
        options.session = first.session.get();
        // Only the name changes; the session offered is still the one made for first.example, here
        // and in the two handshakes that follow.
        options.serverName = "second.example";
        const auto other = Connect(options);
        ASSERT_TRUE(other.done);
        EXPECT_FALSE(other.resumed);
        // The certificate has to verify as well: if the session had been accepted, the client
        // would have been left with the identity of first.example.
        EXPECT_EQ(other.verify, X509_V_OK);
        ASSERT_TRUE(other.peer);
        EXPECT_TRUE(Names(other.peer.get(), "second.example"));
        EXPECT_FALSE(Names(other.peer.get(), "first.example"));
        // Without a name, a session made for one does not resume either.
        options.serverName.reset();
        const auto unnamed = Connect(options);
        ASSERT_TRUE(unnamed.done);
        EXPECT_FALSE(unnamed.resumed);
        // The name in another case and with its trailing dot is the same certificate's: it resumes.
        options.serverName = "FIRST.Example.";
        const auto same = Connect(options);
        ASSERT_TRUE(same.done);
        // That the session resumes here also shows it was still usable, so the two full handshakes
        // above were caused by the name alone.
        EXPECT_TRUE(same.resumed);
    }
}

// Key exchange by X25519 or P-256: a TLS 1.3 client whose share is P-384 but that supports one of them is asked
// again (a HelloRetryRequest) and gets it; one that supports neither is refused. (In TLS 1.2 the groups a client
// names also bound the curve of an ECDSA certificate: a minted leaf is P-256.)
TEST_F(MintingContext, KeyExchangeIsX25519OrP256Only) {
    struct GroupCase {
        const char* groups;
        int version;
        bool done;
        int group;
    };
    // In TLS 1.2 the row P-384:X25519:P-256 ends up with X25519, but it has to list P-256 too,
    // because the leaf's key is on that curve. The row with P-384 alone fails in both versions.
    for (const GroupCase& c :
         {GroupCase{"X25519", TLS1_3_VERSION, true, NID_X25519},
          GroupCase{"P-256", TLS1_3_VERSION, true, NID_X9_62_prime256v1},
          GroupCase{"P-384:X25519", TLS1_3_VERSION, true, NID_X25519},
          GroupCase{"P-384:P-256", TLS1_3_VERSION, true, NID_X9_62_prime256v1},
          GroupCase{"P-384", TLS1_3_VERSION, false, 0}, GroupCase{"P-521:ffdhe2048", TLS1_3_VERSION, false, 0},
          GroupCase{"P-384:X25519:P-256", TLS1_2_VERSION, true, NID_X25519},
          GroupCase{"P-384:P-256", TLS1_2_VERSION, true, NID_X9_62_prime256v1},
          GroupCase{"P-384", TLS1_2_VERSION, false, 0}}) {
        SCOPED_TRACE(std::string(c.groups) + (c.version == TLS1_3_VERSION ? " TLS 1.3" : " TLS 1.2"));
        ClientOptions options;
        options.serverName = "groups.example";
        options.maxVersion = c.version;
        options.groups = c.groups;
        const auto result = Connect(options);
        ASSERT_EQ(result.done, c.done);
        if (c.done) {
            EXPECT_EQ(result.group, c.group);
        }
    }
}

// Tickets sealed by another server (other keys) do not open here: a full handshake.
TEST_F(MintingContext, AnotherServersTicketMakesAFullHandshake) {
    TlsSettings settings;
    // Both servers use the same CA files and the client asks for the same name, so neither of
    // these can be the reason why the session is not resumed.
    settings.minting = CertificateFiles{files.certificate, files.key};
    host::Result<std::unique_ptr<TlsContext>> other = TlsContext::Make(settings);
    ASSERT_TRUE(other.Ok());
    ClientOptions options;
    options.serverName = "resume.example";
    options.trust = ca.get();
    HandshakeNote otherNote;
    otherNote.localAddress = "127.0.0.1";
    const auto elsewhere = Handshake(other.Value()->Native(), options, AttachNote, &otherNote);
    ASSERT_TRUE(elsewhere.done && elsewhere.session);
    // The session comes from the other context, while Connect below goes to the fixture's own.
    options.session = elsewhere.session.get();
    const auto here = Connect(options);
    ASSERT_TRUE(here.done);
    EXPECT_FALSE(here.resumed);
}

TEST_F(MintingContext, ARenegotiationAttemptEndsTheConnection) {
    ClientOptions options;
    options.serverName = "renegotiate.example";
    // TLS 1.3 has no renegotiation, so the client is held to 1.2 to be able to try one.
    options.maxVersion = TLS1_2_VERSION;
    auto result = Connect(options);
    ASSERT_TRUE(result.done);
    // Both pointers are borrowed from result, which owns the two ends and must stay alive until
    // the last call on them.
    SSL* client = result.client.get();
    SSL* server = result.server.get();
    // This only marks the connection for a new handshake; nothing is sent until SSL_do_handshake
    // runs in the loop.
    ASSERT_EQ(SSL_renegotiate(client), 1);
    char byte = 0;
    int clientStep = 0;
    int serverRead = 0;
    // Both ends run on this one thread, so they take turns, and each call returns when it has
    // nothing to read yet. Ten rounds leave room for the ClientHello to reach the server and for
    // the alert to come back; the values checked are those of the last round.
    for (int round = 0; round < 10; ++round) {
        clientStep = SSL_do_handshake(client);   // sends the new ClientHello, then reads the answer
        serverRead = SSL_read(server, &byte, 1); // the server meets the ClientHello among the application data
    }
    // The server ends the connection with a handshake_failure alert; the client's new handshake fails with it.
    EXPECT_EQ(SSL_get_error(server, serverRead), SSL_ERROR_SSL);
    EXPECT_EQ(SSL_get_error(client, clientStep), SSL_ERROR_SSL);
    // The failures provoked here stay in this thread's OpenSSL error queue. SSL_get_error consults
    // that queue, so leftovers could make a later call look like a failure.
    ERR_clear_error();
}

TEST(FixedCertificate, TheSameCertificateForEveryNameAndItsKeyGuarded) {
    TemporaryFolder folder;
    // Makes two self-signed pairs: the server's own, and another whose key does not belong to the
    // server's certificate. The server's key has mode 0640, so the successful load below also
    // shows that its group may read it.
    const auto made = testing::RunCommand(
        "cd '" + folder.Path().string() +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.crt "
        "-days 2 -subj /CN=blockpage.example -addext subjectAltName=DNS:blockpage.example && chmod 640 server.key && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key -out other.crt "
        "-days 2 -subj /CN=other && chmod 600 other.key");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto make = [&](const std::string& certificate, const std::string& key) {
        TlsSettings settings;
        settings.fixed = CertificateFiles{folder.Path() / certificate, folder.Path() / key};
        return TlsContext::Make(settings);
    };
    host::Result<std::unique_ptr<TlsContext>> fixed = make("server.crt", "server.key");
    ASSERT_TRUE(fixed.Ok()) << fixed.Error();
    // With a fixed certificate there is no CA, so the context says that it does not mint and has
    // no CA certificate to offer.
    EXPECT_FALSE(fixed.Value()->Minting());
    EXPECT_TRUE(fixed.Value()->CaCertificateDer().empty());
    const X509Ptr expected = testing::ReadPemCertificate(folder.Path() / "server.crt");
    for (const char* name : {"blockpage.example", "anything.example"}) {
        ClientOptions options;
        options.serverName = name;
        const auto result = Handshake(fixed.Value()->Native(), options);
        // Only the end of the handshake is asserted and not the client's verdict: the certificate
        // is self-signed and does not name anything.example.
        ASSERT_TRUE(result.done) << name;
        EXPECT_EQ(X509_cmp(result.peer.get(), expected.get()), 0);
    }

    ::chmod((folder.Path() / "server.key").c_str(), 0604);
    // Mode 0604 lets others read the key. The message has to give the option, the file and the
    // mode, so that the operator knows what to change.
    const auto readable = make("server.crt", "server.key");
    EXPECT_NE(readable.Error().find("--key: the key file '"), std::string::npos) << readable.Error();
    EXPECT_NE(readable.Error().find("by others (mode 0604)"), std::string::npos) << readable.Error();
    // other.key has mode 0600 and so passes the check of the mode; what is refused is that it does
    // not fit the certificate.
    const auto mismatched = make("server.crt", "other.key");
    EXPECT_NE(mismatched.Error().find("--key: '"), std::string::npos) << mismatched.Error();
    EXPECT_NE(mismatched.Error().find("is not the key of the certificate"), std::string::npos) << mismatched.Error();

    // With neither pair set there is nothing to serve, and the error has to name both ways of
    // giving one.
    TlsSettings neither;
    EXPECT_NE(TlsContext::Make(neither).Error().find("either --cert and --key or --ca-cert and --ca-key"),
              std::string::npos);
}

// A reload serves the new pair to the handshakes that begin after it, while handshakes on other threads go on
// (each keeps what it began with); a pair that does not load leaves the running one, and says why.
TEST(FixedCertificate, AReloadServesTheNewPairAndABrokenOneKeepsTheOld) {
    TemporaryFolder folder;
    // The pairs differ in lifetime, 2 days for a and 40 for b, so the expiry reported later tells
    // which of them is in use. The server's files start out as copies of a.
    const auto made = testing::RunCommand(
        "cd '" + folder.Path().string() +
        "' && for pair in a b; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
        "$pair.key "
        "-out $pair.crt -days $([ $pair = a ] && echo 2 || echo 40) -subj /CN=$pair.example || exit 1; "
        "chmod 600 $pair.key; done && cp a.crt server.crt && cp a.key server.key");
    ASSERT_EQ(made.status, 0) << made.output;
    // Between the two copies the files on disk do not match each other. The handshakes do not
    // suffer from it, because the context reads the files only when Reload is called, after both
    // are in place.
    const auto install = [&](const std::string& pair) {
        std::filesystem::copy_file(folder.Path() / (pair + ".crt"), folder.Path() / "server.crt",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(folder.Path() / (pair + ".key"), folder.Path() / "server.key",
                                   std::filesystem::copy_options::overwrite_existing);
    };
    TlsSettings settings;
    settings.fixed = CertificateFiles{folder.Path() / "server.crt", folder.Path() / "server.key"};
    host::Result<std::unique_ptr<TlsContext>> context = TlsContext::Make(settings);
    ASSERT_TRUE(context.Ok()) << context.Error();
    const X509Ptr a = testing::ReadPemCertificate(folder.Path() / "a.crt");
    const X509Ptr b = testing::ReadPemCertificate(folder.Path() / "b.crt");
    // Several threads call this at once: the options and the result are local to the call, and
    // only the context is shared. An empty pointer stands for a handshake that failed.
    const auto served = [&] {
        ClientOptions options;
        options.serverName = "blockpage.example";
        testing::HandshakeResult result = Handshake(context.Value()->Native(), options);
        return result.done ? std::move(result.peer) : X509Ptr();
    };
    // Gives 0 unless the context reports exactly one certificate and calls it "served", so the
    // check that aExpiry is above 0 covers that as well.
    const auto expiry = [&] {
        const std::vector<CertificateExpiry> expiries = context.Value()->Expiries();
        return expiries.size() == 1 && expiries.front().kind == "served" ? expiries.front().notAfter : 0;
    };
    const std::int64_t aExpiry = expiry();
    EXPECT_GT(aExpiry, 0);

    // Handshakes on four threads while the pair changes 40 times: each gets a or b, whole.
    std::atomic<bool> done{false};
    std::atomic<unsigned> bad{0};
    std::atomic<unsigned> handshakes{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            while (!done.load()) {
                const X509Ptr peer = served();
                // A failed handshake counts as bad too. The threads only count, and the results
                // are asserted on the main thread after they have been joined.
                if (!peer || (X509_cmp(peer.get(), a.get()) != 0 && X509_cmp(peer.get(), b.get()) != 0)) ++bad;
                ++handshakes;
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        // Round 0 installs b and round 39 installs a. The test began with a, so every reload
        // changes the pair, and the install of b after the loop is a real change again.
        install(round % 2 ? "a" : "b");
        const host::Result<bool> reloaded = context.Value()->Reload();
        EXPECT_TRUE(reloaded.Ok()) << reloaded.Error();
    }
    // The clients loop until they see this flag, so it has to be set before the joins or they
    // would wait forever.
    done = true;
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(bad.load(), 0u);
    // Without at least one handshake, a count of no bad ones would prove nothing.
    EXPECT_GT(handshakes.load(), 0u);

    install("b");
    ASSERT_TRUE(context.Value()->Reload().Ok());
    EXPECT_EQ(X509_cmp(served().get(), b.get()), 0);
    // b ends 40 - 2 = 38 days after a, so a margin of 30 days tells them apart without relying on
    // the exact second.
    EXPECT_GT(expiry(), aExpiry + 30 * 86400);

    // Broken pairs: the running one stays, and the error names the file.
    std::filesystem::copy_file(folder.Path() / "a.key", folder.Path() / "server.key",
                               std::filesystem::copy_options::overwrite_existing);
    // On disk the certificate is still b's while the key is now a's.
    const host::Result<bool> mismatched = context.Value()->Reload();
    EXPECT_NE(mismatched.Error().find("is not the key of the certificate"), std::string::npos) << mismatched.Error();
    // The PEM text breaks off without its END line, so it cannot be read as a certificate.
    folder.Write("server.crt", "-----BEGIN CERTIFICATE-----\nMIIB\n", 0644);
    const host::Result<bool> cut = context.Value()->Reload();
    EXPECT_NE(cut.Error().find("--cert: "), std::string::npos) << cut.Error();
    // The whole pair is put back first, so that the missing key is the only thing wrong at the
    // next reload.
    install("b");
    std::filesystem::remove(folder.Path() / "server.key");
    EXPECT_NE(context.Value()->Reload().Error().find("--key: "), std::string::npos);
    // After three reloads that failed, both the handshake and the reported expiry still belong to
    // b.
    EXPECT_EQ(X509_cmp(served().get(), b.get()), 0);
    EXPECT_GT(expiry(), aExpiry + 30 * 86400);
}

// A new CA's leaves after a reload, the CA served for installing with them; a CA pair that does not load keeps
// the old one minting.
TEST_F(MintingContext, AReloadMintsFromTheNewCa) {
    ClientOptions options;
    options.serverName = "blocked.example";
    // Puts a leaf signed by the old CA into the cache, which the reload has to make unusable.
    ASSERT_TRUE(Connect(options).done);
    TemporaryFolder other;
    const testing::CaFiles next = testing::WriteCa(other, "next CA");
    // The new pair goes to the paths the context was made with, because Reload takes no arguments
    // and reads those again.
    std::filesystem::copy_file(next.certificate, files.certificate, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(next.key, files.key, std::filesystem::copy_options::overwrite_existing);
    const host::Result<bool> reloaded = context->Reload();
    ASSERT_TRUE(reloaded.Ok()) << reloaded.Error();
    const X509Ptr nextCa = testing::ReadPemCertificate(next.certificate);
    EXPECT_EQ(context->CaCertificateDer(), CertificateDer(nextCa.get()));
    // From here on the client trusts the new CA only, so a leaf of the old one would fail
    // verification.
    options.trust = nextCa.get();
    // The cached leaf of the old CA is not served: the name is minted again, by the new CA.
    const auto after = Connect(options);
    ASSERT_TRUE(after.done);
    EXPECT_EQ(after.verify, X509_V_OK);
    EXPECT_TRUE(Names(after.peer.get(), "blocked.example"));
    // One certificate minted before the reload and one after it, both for the same name.
    EXPECT_EQ(note.counters->minted.load(), 2u);

    ::chmod(files.key.c_str(), 0640);
    // Reading by the group is already too much for the CA's key, whereas the key of a fixed
    // certificate is accepted with mode 0640.
    EXPECT_NE(context->Reload().Error().find("--ca-key"), std::string::npos);
    EXPECT_EQ(context->CaCertificateDer(), CertificateDer(nextCa.get()));
    // The context goes on with the CA it had before the failed reload, and the client still
    // accepts its leaf.
    EXPECT_EQ(Connect(options).verify, X509_V_OK);
}

// The alerts of a client that refuses the certificate, and no other failure, count as untrusted.
TEST(HandshakeFailure, TheAlertsOfAClientRefusingTheCertificate) {
    // Reason numbers are unique only within one library, so the function has to look at both parts
    // of the error. An expired certificate counts as not refused, although that alert is about the
    // certificate too.
    const struct {
        int library;
        int reason;
        bool refused;
    } rows[] = {
        {ERR_LIB_SSL, SSL_R_TLSV1_ALERT_UNKNOWN_CA, true},
        {ERR_LIB_SSL, SSL_R_SSLV3_ALERT_BAD_CERTIFICATE, true},
        {ERR_LIB_SSL, SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN, true},
        {ERR_LIB_SSL, SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED, false},
        {ERR_LIB_SSL, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, false},
        {ERR_LIB_SSL, SSL_R_WRONG_VERSION_NUMBER, false},
        {ERR_LIB_SSL, SSL_R_NO_SHARED_CIPHER, false},
        {ERR_LIB_X509, SSL_R_TLSV1_ALERT_UNKNOWN_CA, false}, // the same number from another library
    };
    // ERR_PACK builds the same kind of code that OpenSSL's error queue returns, so the rows need
    // no handshake that really fails.
    for (const auto& row : rows)
        EXPECT_EQ(ClientRefusedCertificate(ERR_PACK(row.library, 0, row.reason)), row.refused) << row.reason;
}

} // namespace
} // namespace blockpage::server::tls
