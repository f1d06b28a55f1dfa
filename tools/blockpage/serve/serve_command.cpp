// blockpage serve: the block-page web server for proxies, redirectors and DNS sinkholes. Options in, the
// server (server/) run, the exit status out.
#include "command_options.h"
#include "commands.h"
#include "common/languages.h"
#include "common/paths.h"
#include "common/session.h"
#include "server/http/http_server.h"
#include "server/responder/block_responder.h"
#include "server/responder/provider_table.h"

#if BLOCKPAGE_TLS
#include "server/tls/tls_context.h"
#endif

#include <blockpage_host/text.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace blockpage::tool {

namespace {

struct ServeOptions {
    HostChoice host;
    std::vector<std::string> listen;    // ADDR:PORT each; default 127.0.0.1:8080 when no listener is given
    std::vector<std::string> tlsListen; // ADDR:PORT each, HTTPS
    std::string certificate;            // --cert: a chain for the server's own name, with --key
    std::string key;
    std::string caCertificate; // --ca-cert: certificates minted for the names asked for, with --ca-key
    std::string caKey;
    unsigned threads = 2;
    std::string defaultLanguage = "en";
    std::optional<std::string> sinkhole; // a feature name: every other path is a block of it
    unsigned status = 403;               // of pages
    bool quiet = false;                  // no access log
    unsigned maxConnections = 10000;
    unsigned headerTimeout = 10; // seconds to send a request's headers
    unsigned idleTimeout = 30;   // seconds a keep-alive connection may wait for its next request
};

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr auto kFileCheckInterval = std::chrono::milliseconds(500);
constexpr auto kStopGrace = std::chrono::seconds(5);

void LogError(const std::string& line) {
    std::string text = "blockpage: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// "127.0.0.1:8080", "[::1]:0", "localhost:80"; option names the option in messages.
tcp::endpoint ParseListen(const std::string& text, const std::string& option = "--listen") {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        ThrowUsage(option + " '" + text + "': expected ADDR:PORT, for example 127.0.0.1:8080 or [::1]:8080");
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    unsigned port = 0;
    const std::string portText = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        ThrowUsage(option + " '" + text + "': the port must be a number 0-65535");
    }
    boost::system::error_code addressError;
    const net::ip::address address = net::ip::make_address(host, addressError);
    if (addressError) ThrowUsage(option + " '" + text + "': '" + host + "' is no IPv4 or IPv6 address");
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

// Each connection takes a descriptor: the soft limit goes up to the hard one, as far as the cap needs.
void AllowDescriptors(std::size_t connections) {
#if !defined(_WIN32)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#else
    (void)connections;
#endif
}

std::string Url(const char* scheme, const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return std::string(scheme) + "://" + (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port()) + "/";
}

#if BLOCKPAGE_TLS
// The certificates of the HTTPS listeners: fixed (--cert, --key) or minted from the CA (--ca-cert, --ca-key).
// None without an HTTPS listener; a file that cannot be used is a usage error naming it and the fix.
std::unique_ptr<server::tls::TlsContext> MakeTls(const ServeOptions& options, bool listening) {
    const bool fixed = !options.certificate.empty() || !options.key.empty();
    const bool minting = !options.caCertificate.empty() || !options.caKey.empty();
    if (!listening) {
        if (fixed || minting)
            ThrowUsage("--cert, --key, --ca-cert and --ca-key are for --tls-listen, which is not given");
        return nullptr;
    }
    if (fixed == minting) {
        ThrowUsage("--tls-listen needs either --cert FILE --key FILE (one certificate for the server's own name) or "
                   "--ca-cert FILE --ca-key FILE (certificates made for each name from your CA; blockpage ca create "
                   "makes one)");
    }
    server::tls::TlsSettings settings;
    settings.threads = options.threads;
    if (fixed) {
        if (options.certificate.empty() || options.key.empty()) ThrowUsage("--cert and --key go together");
        settings.fixed =
            server::tls::CertificateFiles{host::PathFromUtf8(options.certificate), host::PathFromUtf8(options.key)};
    } else {
        if (options.caCertificate.empty() || options.caKey.empty()) ThrowUsage("--ca-cert and --ca-key go together");
        settings.minting =
            server::tls::CertificateFiles{host::PathFromUtf8(options.caCertificate), host::PathFromUtf8(options.caKey)};
    }
    server::tls::SetupResult<std::unique_ptr<server::tls::TlsContext>> made = server::tls::TlsContext::Make(settings);
    if (!made.Ok()) ThrowUsage(made.Error());
    return std::move(made.Value());
}
#else
// The Windows build has no OpenSSL: the HTTPS options are refused, saying why.
void RefuseTls(const ServeOptions& options) {
    if (options.tlsListen.empty() && options.certificate.empty() && options.key.empty() &&
        options.caCertificate.empty() && options.caKey.empty())
        return;
    ThrowUsage("--tls-listen: this build of blockpage has no HTTPS (the Windows build is made without OpenSSL); "
               "serve plain HTTP with --listen, or HTTPS with the Linux build");
}
#endif

ExitStatus RunServe(const ServeOptions& options) {
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& listen : options.listen)
        endpoints.push_back(ParseListen(listen));
    std::vector<tcp::endpoint> tlsEndpoints;
    for (const std::string& listen : options.tlsListen)
        tlsEndpoints.push_back(ParseListen(listen, "--tls-listen"));
    if (endpoints.empty() && tlsEndpoints.empty()) endpoints.push_back(ParseListen("127.0.0.1:8080"));
    if (options.threads < 1 || options.threads > 256) ThrowUsage("--threads: expected 1-256");
    if (options.status < 200 || options.status > 599) ThrowUsage("--status: expected an HTTP status 200-599");
    if (options.maxConnections < 1) ThrowUsage("--max-connections: expected at least 1");
    if (options.headerTimeout < 1 || options.idleTimeout < 1) ThrowUsage("time-outs are at least 1 second");
#if BLOCKPAGE_TLS
    const std::unique_ptr<server::tls::TlsContext> tls = MakeTls(options, !tlsEndpoints.empty());
#else
    RefuseTls(options);
#endif
    server::ResponderOptions responderOptions;
    responderOptions.pageStatus = options.status;
#if BLOCKPAGE_TLS
    if (tls) responderOptions.caCertificate = tls->CaCertificateDer();
#endif
    const ParseResult<const host::Language*> defaultLanguage = ParseLanguage(options.defaultLanguage);
    if (!defaultLanguage) ThrowUsage(defaultLanguage.Error());
    responderOptions.defaultLanguage = *defaultLanguage;
    if (options.sinkhole) {
        responderOptions.sinkhole = FindFeature(*options.sinkhole);
        if (!responderOptions.sinkhole) {
            ThrowUsage("--sinkhole: unknown feature '" + *options.sinkhole + "'; the features are " + FeatureNames());
        }
    }

    SessionOptions sessionOptions;
    sessionOptions.module = ModulePath(options.host.module);
    sessionOptions.translations = TranslationsFolder(options.host.translations);
    sessionOptions.productType = options.host.productType;
    sessionOptions.trace = options.host.trace;
    sessionOptions.instrumented = false;
    const std::filesystem::path templates = TemplatesFolder(options.host.templates);
    // Pages fall back to the default language: without its folder every such page would be a 500.
    const std::vector<const host::Language*> folders = LanguagesIn(sessionOptions.translations);
    if (std::find(folders.begin(), folders.end(), responderOptions.defaultLanguage) == folders.end()) {
        std::string names;
        for (const host::Language* language : folders)
            names += (names.empty() ? "" : ", ") + language->folder;
        ThrowUsage("--default-lang '" + options.defaultLanguage + "': the translations folder " +
                   host::PathToUtf8(sessionOptions.translations) + " has no folder for it" +
                   (names.empty() ? std::string(" (it has no language folder)") : "; it has " + names));
    }

    AllowDescriptors(options.maxConnections);
#if defined(SIGPIPE)
    // A reader of the access log that goes away ('serve | head -1', a restarted log collector) must not end
    // the server: the lines are dropped, the requests still answered.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    host::CanUnloadModuleFunction canUnload = nullptr;
    {
        ModuleSession session(sessionOptions);
        canUnload = session.CanUnloadModule();
        session.Configure(templates);
        server::ProviderTable providers(session, sessionOptions.translations, LogError);
        const server::BlockResponder responder(providers, responderOptions, LogError);

        server::ServerLimits limits;
        limits.maxConnections = options.maxConnections;
        limits.headerTimeout = std::chrono::seconds(options.headerTimeout);
        limits.idleTimeout = std::chrono::seconds(options.idleTimeout);
        limits.accessLog = !options.quiet;
        server::HttpServer server(responder, limits, options.threads);
        std::string lines;
        for (const tcp::endpoint& endpoint : endpoints) {
            const server::HttpServer::Listening listening = server.Listen(endpoint);
            if (!listening.error.empty()) ThrowFailure(listening.error);
            lines += "listening on " + Url("http", listening.bound) + "\n";
        }
#if BLOCKPAGE_TLS
        for (const tcp::endpoint& endpoint : tlsEndpoints) {
            const server::HttpServer::Listening listening = server.Listen(endpoint, tls.get());
            if (!listening.error.empty()) ThrowFailure(listening.error);
            lines += "listening on " + Url("https", listening.bound) + "\n";
        }
#endif
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);

        // Template and translation files are looked at twice a second, on the watcher's thread; a change, or
        // SIGHUP, reloads the providers there, never on a thread that serves requests.
        providers.WatchFiles(kFileCheckInterval);

        // The signals below run on the listeners' strand, so that a stop never races a reload request.
        auto& control = server.Control();
        bool stopping = false;
#if defined(SIGHUP)
        net::signal_set reload(control, SIGHUP);
        std::function<void()> onReload = [&] {
            reload.async_wait([&](boost::system::error_code error, int) {
                if (error || stopping) return;
                providers.ReloadSoon();
                onReload();
            });
        };
        onReload();
#endif

        net::steady_timer grace(control);
        net::signal_set stop(control, SIGINT, SIGTERM);
        stop.async_wait([&](boost::system::error_code error, int) {
            if (error) return;
            stopping = true;
#if defined(SIGHUP)
            reload.cancel();
#endif
            // Requests in flight have a few seconds to finish; then their connections are closed.
            grace.expires_after(kStopGrace);
            grace.async_wait([&](boost::system::error_code waitError) {
                if (!waitError) server.Abort();
            });
            server.Stop([&] { net::post(control, [&] { grace.cancel(); }); });
        });

        server.Run();
    }
    if (canUnload && canUnload() != 0) ThrowFailure("the module still has live objects after the server stopped");
    return ExitStatus::kOk;
}

} // namespace

void AddServeCommand(CLI::App& app) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* command = app.add_subcommand(
        "serve", "Serve block pages over HTTP: /FEATURE?url=...&lang=... with the verdict options as query "
                 "parameters, for proxies (Squid deny_info), redirectors and DNS sinkholes");
    command
        ->add_option("--listen", options->listen,
                     "ADDR:PORT to listen on, IPv4 or [IPv6]; repeatable; port 0 picks a free port (default: "
                     "127.0.0.1:8080). The first lines printed are 'listening on http://ADDR:PORT/'")
        ->take_all()
        ->allow_extra_args(false);
#if BLOCKPAGE_TLS
    command
        ->add_option("--tls-listen", options->tlsListen,
                     "ADDR:PORT to serve HTTPS on (TLS 1.2 and 1.3); repeatable. Printed as 'listening on "
                     "https://ADDR:PORT/'. Needs --cert/--key or --ca-cert/--ca-key")
        ->take_all()
        ->allow_extra_args(false);
    const char* const tlsNote = "";
#else
    command->add_option("--tls-listen", options->tlsListen, "Not in this build: the Windows build has no HTTPS")
        ->take_all()
        ->allow_extra_args(false);
    const char* const tlsNote = " (not in this build: the Windows build has no HTTPS)";
#endif
    command->add_option("--cert", options->certificate,
                        std::string("PEM file of the HTTPS certificate for the server's own name, then its "
                                    "issuers; with --key") +
                            tlsNote);
    command->add_option("--key", options->key,
                        std::string("PEM file of --cert's private key (not readable by others)") + tlsNote);
    command->add_option("--ca-cert", options->caCertificate,
                        std::string("PEM file of your CA: each HTTPS client gets a certificate for the name it asks "
                                    "for, signed by it during the handshake; the CA is served at /blockpage-ca.crt") +
                            tlsNote);
    command->add_option("--ca-key", options->caKey,
                        std::string("PEM file of the CA's private key, for its owner alone (mode 0600)") + tlsNote);
    command->add_option("--threads", options->threads, "Threads that serve requests")->capture_default_str();
    command
        ->add_option("--default-lang", options->defaultLanguage,
                     "Language when neither lang= nor Accept-Language names one with a translation folder")
        ->capture_default_str();
    command->add_option("--sinkhole", options->sinkhole,
                        "Answer every other path of every host name as a block of this FEATURE, with the "
                        "address rebuilt from the Host header (for DNS sinkholes)");
    command->add_option("--status", options->status, "HTTP status of pages (451, or 200 for sinkholes)")
        ->capture_default_str();
    command->add_flag("--quiet", options->quiet, "No access log on standard output");
    command
        ->add_option("--max-connections", options->maxConnections,
                     "Open connections at most; more wait in the listen queue")
        ->capture_default_str();
    command->add_option("--header-timeout", options->headerTimeout, "Seconds a client has to send its headers")
        ->capture_default_str();
    command
        ->add_option("--idle-timeout", options->idleTimeout,
                     "Seconds a keep-alive connection may wait for its next request")
        ->capture_default_str();
    AddHostOptions(*command, options->host);
    command->footer(
        "Answers: the page (403, text/html) for documents and frames; the module's GIF for images and its SWF for "
        "embed, object and .swf (200); an empty body of the right type for scripts, styles and other "
        "sub-resources (200); JSON for fetches that accept it (403). Chosen by Sec-Fetch-Dest, then Accept, then "
        "the blocked address's extension. /healthz answers 200. SIGTERM or SIGINT stop after the requests in "
        "flight; SIGHUP reloads templates and translations (changed files are picked up within a second)."
#if BLOCKPAGE_TLS
        " HTTPS: TLS 1.2 and 1.3, ALPN http/1.1, session tickets (keys renewed hourly) and a session cache; a "
        "failed handshake is one line on standard error."
#else
        " HTTPS is not in this build: the Windows build is made without OpenSSL."
#endif
    );

    RunsWith(*command, [options] { return RunServe(*options); });
}

} // namespace blockpage::tool
