// blockpage serve: the block-page web server for proxies, redirectors and DNS sinkholes.
#include "block_responder.h"
#include "commands.h"
#include "http_server.h"
#include "languages.h"
#include "paths.h"
#include "provider_table.h"
#include "session.h"

#include <blockpage_host/text.h>

#include <boost/asio/ip/address.hpp>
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

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The pause between two checks, not a fixed rate: the timer is armed again after a check ends, so
// a slow reload delays the next one.
constexpr auto kFileCheckInterval = std::chrono::milliseconds(500);
constexpr auto kStopGrace = std::chrono::seconds(5);

// The line goes out in one fwrite, so that messages from different threads do not mix within a
// line.
void LogError(const std::string& line) {
    std::string text = "blockpage: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// "127.0.0.1:8080", "[::1]:0", "localhost:80".
tcp::endpoint ParseListen(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    // ThrowUsage is relied on not to return: without a colon, the code below would take the whole
    // text for the address.
    if (colon == std::string::npos || colon + 1 == text.size()) {
        ThrowUsage("--listen '" + text + "': expected ADDR:PORT, for example 127.0.0.1:8080 or [::1]:8080");
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    unsigned port = 0;
    // The port gets a string of its own because from_chars returns a pointer into it, which the
    // next test compares with the end of the same buffer.
    const std::string portText = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        ThrowUsage("--listen '" + text + "': the port must be a number 0-65535");
    }
    boost::system::error_code addressError;
    const net::ip::address address = net::ip::make_address(host, addressError);
    if (addressError) ThrowUsage("--listen '" + text + "': '" + host + "' is no IPv4 or IPv6 address");
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

// Each connection takes a descriptor: the soft limit goes up to the hard one, as far as the cap needs.
void AllowDescriptors(std::size_t connections) {
#if !defined(_WIN32)
    // Raising the limit is best effort: if reading or setting it fails, the server starts with the
    // limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // For the default of 10000 connections this asks for 10256.
    const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
    // The limit is only ever raised; one that is already high enough or unlimited stays as it is.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // A process may not lift its soft limit above the hard one: with a hard limit of 4096, a
        // wish for 10256 becomes 4096.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#else
    (void)connections;
#endif
}

std::string Url(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return "http://" + (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port()) + "/";
}

} // namespace

// Checks the options first, so a bad value ends the command before the module session exists or a
// port is open. Then it builds session, providers, responder and server, arms the handlers for
// file changes and signals, and blocks in Run until the server has stopped.
ExitStatus RunServe(const ServeOptions& options) {
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& listen : options.listen)
        endpoints.push_back(ParseListen(listen));
    if (endpoints.empty()) endpoints.push_back(ParseListen("127.0.0.1:8080"));
    // The struct is taken as it comes, so these ranges hold however it was filled; 0 and 257
    // threads are both refused.
    if (options.threads < 1 || options.threads > 256) ThrowUsage("--threads: expected 1-256");
    if (options.status < 200 || options.status > 599) ThrowUsage("--status: expected an HTTP status 200-599");
    if (options.maxConnections < 1) ThrowUsage("--max-connections: expected at least 1");
    if (options.headerTimeout < 1 || options.idleTimeout < 1) ThrowUsage("time-outs are at least 1 second");
    ResponderOptions responderOptions;
    responderOptions.pageStatus = options.status;
    responderOptions.defaultLanguage = &ParseLanguage(options.defaultLanguage);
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
    // Languages are compared by pointer, so ParseLanguage and LanguagesIn must hand out the same
    // Language objects.
    if (std::find(folders.begin(), folders.end(), responderOptions.defaultLanguage) == folders.end()) {
        std::string names;
        for (const host::Language* language : folders)
            names += (names.empty() ? "" : ", ") + language->folder;
        ThrowUsage("--default-lang '" + options.defaultLanguage + "': the translations folder " +
                   host::PathToUtf8(sessionOptions.translations) + " has no folder for it" +
                   (names.empty() ? std::string(" (it has no language folder)") : "; it has " + names));
    }

    // Comes before the listeners open, so that the higher limit is in place when clients connect.
    AllowDescriptors(options.maxConnections);
#if defined(SIGPIPE)
    // A reader of the access log that goes away ('serve | head -1', a restarted log collector) must not end
    // the server: the lines are dropped, the requests still answered.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Declared outside the block because it is called after the block has destroyed the session
    // and all that uses it.
    host::CanUnloadModuleFunction canUnload = nullptr;
    {
        // The order of these declarations matters: each object uses earlier ones, and destruction
        // runs backwards, so the server goes before the responder, the providers and last the
        // session.
        ModuleSession session(sessionOptions);
        canUnload = session.CanUnloadModule();
        session.Configure(templates);
        ProviderTable providers(session, templates, sessionOptions.translations, LogError);
        const BlockResponder responder(providers, responderOptions, LogError);

        ServerLimits limits;
        limits.maxConnections = options.maxConnections;
        limits.headerTimeout = std::chrono::seconds(options.headerTimeout);
        limits.idleTimeout = std::chrono::seconds(options.idleTimeout);
        limits.accessLog = !options.quiet;
        HttpServer server(responder, limits, options.threads);
        // The lines are collected and printed once all listeners are open, so a failure at a later
        // endpoint leaves no partial list on standard output. They use the endpoint Listen
        // returns, not the one asked for, which matters for port 0.
        std::string lines;
        for (const tcp::endpoint& endpoint : endpoints)
            lines += "listening on " + Url(server.Listen(endpoint)) + "\n";
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        // Standard output to a pipe is buffered, and Run blocks: without the flush, a program
        // waiting for the address would not see it.
        std::fflush(stdout);

        // Template and translation files are looked at twice a second; a change reloads the providers.
        // The timers and signals below run on one strand, so that a stop never races a reload.
        auto& control = server.Control();
        // Cancelling a timer cannot recall a handler that is already queued with success. This
        // flag keeps such a late handler from arming the next wait.
        bool stopping = false;
        net::steady_timer watch(control);
        // A std::function, since the lambda has to call itself by name. The handlers hold
        // references to it and to the locals around it, which therefore must outlive Run.
        std::function<void()> look = [&] {
            if (stopping) return;
            watch.expires_after(kFileCheckInterval);
            watch.async_wait([&](boost::system::error_code error) {
                if (error) return;
                providers.ReloadIfChanged();
                look();
            });
        };
        look();

#if defined(SIGHUP)
        net::signal_set reload(control, SIGHUP);
        std::function<void()> onReload = [&] {
            // One async_wait handles one signal, so the handler arms the next itself. Unlike the
            // timer, SIGHUP reloads without asking whether files changed.
            reload.async_wait([&](boost::system::error_code error, int) {
                if (error || stopping) return;
                providers.Reload();
                onReload();
            });
        };
        onReload();
#endif

        net::steady_timer grace(control);
        net::signal_set stop(control, SIGINT, SIGTERM);
        // Waited for once and not armed again: a second SIGINT or SIGTERM neither shortens the
        // grace period nor kills the process, as the set still catches it.
        stop.async_wait([&](boost::system::error_code error, int) {
            if (error) return;
            stopping = true;
            // A pending wait counts as work for its io_context, so waits left armed could keep Run
            // from returning.
            watch.cancel();
#if defined(SIGHUP)
            reload.cancel();
#endif
            // Requests in flight have a few seconds to finish; then their connections are closed.
            grace.expires_after(kStopGrace);
            // waitError is set when the wait was cancelled because the server stopped in time;
            // only a wait that ran its full length aborts the remaining connections.
            grace.async_wait([&](boost::system::error_code waitError) {
                if (!waitError) server.Abort();
            });
            // The grace timer is armed before Stop is called, so even an immediate callback finds
            // a wait to cancel. The callback posts to control because it may run on another
            // thread, and a timer must not be used from two at once.
            server.Stop([&] { net::post(control, [&] { grace.cancel(); }); });
        });

        server.Run();
    }
    // Asked only now, when the session and its users are gone, so that a nonzero answer means
    // objects were left behind. A null function skips the check.
    if (canUnload && canUnload() != 0) ThrowFailure("the module still has live objects after the server stopped");
    return ExitStatus::kOk;
}

} // namespace blockpage::tool
