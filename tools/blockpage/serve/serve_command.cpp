// blockpage serve: the block-page web server for proxies, redirectors and DNS sinkholes. Options in, the
// server (server/) run, the exit status out.
#include "command_options.h"
#include "commands.h"
#include "common/languages.h"
#include "common/paths.h"
#include "common/session.h"
#include "http/http_server.h"
#include "ops/log_format.h"
#include "ops/log_sink.h"
#include "ops/metrics_responder.h"
#include "ops/report_address.h"
#include "ops/server_metrics.h"
#include "ops/trusted_proxies.h"
#include "responder/block_responder.h"
#include "responder/provider_table.h"

#include <blockpage_host/text.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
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
    std::vector<std::string> listen; // ADDR:PORT each; default 127.0.0.1:8080
    unsigned threads = 2;
    std::string defaultLanguage = "en";
    std::optional<std::string> sinkhole; // a feature name: every other path is a block of it
    unsigned status = 403;               // of pages
    bool quiet = false;                  // no access log
    std::optional<std::string> logFile;  // the access log's file instead of standard output
    std::string logFormat = "plain";
    std::vector<std::string> proxyListen;    // ADDR:PORT each, whose connections start with a PROXY v2 header
    std::vector<std::string> trustedProxies; // CIDR each
    std::optional<std::string> falsePositiveUrl;
    std::optional<std::string> metricsListen; // ADDR:PORT
    unsigned maxConnections = 10000;
    unsigned headerTimeout = 10; // seconds to send a request's headers
    unsigned idleTimeout = 30;   // seconds a keep-alive connection may wait for its next request
};

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr auto kFileCheckInterval = std::chrono::milliseconds(500);
constexpr auto kStopGrace = std::chrono::seconds(5);
// How long the stop waits for the access log's last lines: a reader or disk that takes longer costs them.
constexpr auto kLogStopLimit = std::chrono::seconds(2);

void LogError(const std::string& line) {
    std::string text = "blockpage: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// "127.0.0.1:8080", "[::1]:0", "localhost:80", given to option.
tcp::endpoint ParseListen(const std::string& text, std::string_view option = "--listen") {
    const std::string name(option);
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        ThrowUsage(name + " '" + text + "': expected ADDR:PORT, for example 127.0.0.1:8080 or [::1]:8080");
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    unsigned port = 0;
    const std::string portText = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        ThrowUsage(name + " '" + text + "': the port must be a number 0-65535");
    }
    boost::system::error_code addressError;
    const net::ip::address address = net::ip::make_address(host, addressError);
    if (addressError) ThrowUsage(name + " '" + text + "': '" + host + "' is no IPv4 or IPv6 address");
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

std::string Url(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return "http://" + (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port()) + "/";
}

ExitStatus RunServe(const ServeOptions& options) {
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& listen : options.listen)
        endpoints.push_back(ParseListen(listen));
    std::vector<tcp::endpoint> proxyEndpoints;
    for (const std::string& listen : options.proxyListen)
        proxyEndpoints.push_back(ParseListen(listen, "--proxy-listen"));
    if (endpoints.empty() && proxyEndpoints.empty()) endpoints.push_back(ParseListen("127.0.0.1:8080"));
    std::optional<tcp::endpoint> metricsEndpoint;
    if (options.metricsListen) metricsEndpoint = ParseListen(*options.metricsListen, "--metrics-listen");
    const std::optional<server::LogFormat> logFormat = server::ParseLogFormat(options.logFormat);
    if (!logFormat) ThrowUsage("--log-format '" + options.logFormat + "': expected " + server::LogFormatNames());
    if (options.quiet && options.logFile) ThrowUsage("--quiet turns the access log off; --log-file names its file");
    server::TrustedProxies trustedProxies;
    for (const std::string& range : options.trustedProxies) {
        const server::AddressRangeParse parse = server::ParseAddressRange(range);
        if (!parse.range) ThrowUsage("--trusted-proxy " + parse.error);
        trustedProxies.Add(*parse.range);
    }
    if (options.threads < 1 || options.threads > 256) ThrowUsage("--threads: expected 1-256");
    if (options.status < 200 || options.status > 599) ThrowUsage("--status: expected an HTTP status 200-599");
    if (options.maxConnections < 1) ThrowUsage("--max-connections: expected at least 1");
    if (options.headerTimeout < 1 || options.idleTimeout < 1) ThrowUsage("time-outs are at least 1 second");
    server::ResponderOptions responderOptions;
    responderOptions.pageStatus = options.status;
    if (options.falsePositiveUrl) {
        if (const auto problem = server::ReportAddressProblem(*options.falsePositiveUrl))
            ThrowUsage("--false-positive-url '" + options.falsePositiveUrl->substr(0, 200) + "': " + *problem);
        responderOptions.falsePositiveUrl = *options.falsePositiveUrl;
    }
    // Ready once every listener is open, and no more once the stop begins.
    std::atomic<bool> listening{false};
    responderOptions.listening = [&listening] { return listening.load(std::memory_order_relaxed); };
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

        // The access log: each thread's lines buffered, written by a thread of its own.
        std::optional<server::LogSink> log;
        if (!options.quiet) {
            log.emplace(options.threads, LogError);
            if (options.logFile) {
                if (const auto error = log->OpenFile(host::PathFromUtf8(*options.logFile)))
                    ThrowUsage("--log-file '" + *options.logFile + "': " + *error);
            }
        }
        std::optional<server::ServerMetrics> metrics;
        if (metricsEndpoint) {
            metrics.emplace(options.threads, BLOCKPAGE_VERSION);
            providers.OnReload([&metrics](bool whole) { metrics->Reloaded(whole); });
        }
        server::FrontEndOperations operations;
        operations.log = log ? &*log : nullptr;
        operations.logFormat = *logFormat;
        operations.trustedProxies = trustedProxies.Empty() ? nullptr : &trustedProxies;
        operations.metrics = metrics ? &*metrics : nullptr;
        server::HttpServer server(responder, limits, options.threads, operations);
        std::string lines;
        const auto listen = [&](const tcp::endpoint& endpoint, server::ListenerOptions listener) {
            const server::HttpServer::Listening opened = server.Listen(endpoint, listener);
            if (!opened.error.empty()) ThrowFailure(opened.error);
            return opened.bound;
        };
        for (const tcp::endpoint& endpoint : endpoints)
            lines += "listening on " + Url(listen(endpoint, {})) + "\n";
        for (const tcp::endpoint& endpoint : proxyEndpoints)
            lines += "listening on " + Url(listen(endpoint, {.proxyProtocol = true})) + " (PROXY protocol)\n";
        std::optional<server::MetricsResponder> metricsResponder;
        if (metricsEndpoint) {
            metricsResponder.emplace(*metrics, operations.log, [&responder] { return responder.Ready(); });
            lines += "metrics on " +
                     Url(listen(*metricsEndpoint, {.responder = &*metricsResponder, .counted = false})) + "metrics\n";
        }
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
        if (log) log->Start();
        listening = true;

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
                if (log) log->Flush();
                onReload();
            });
        };
        onReload();
#endif

#if defined(SIGUSR1)
        // SIGUSR1, which log rotations send, reopens the log file (after writing what is buffered to the old
        // one); without a log file it does nothing, and it never ends the server.
        net::signal_set reopen(control, SIGUSR1);
        std::function<void()> onReopen = [&] {
            reopen.async_wait([&](boost::system::error_code error, int) {
                if (error || stopping) return;
                if (log) log->Reopen();
                onReopen();
            });
        };
        onReopen();
#endif

        net::steady_timer grace(control);
        net::signal_set stop(control, SIGINT, SIGTERM);
        stop.async_wait([&](boost::system::error_code error, int) {
            if (error) return;
            stopping = true;
            listening = false;
#if defined(SIGHUP)
            reload.cancel();
#endif
#if defined(SIGUSR1)
            reopen.cancel();
#endif
            // Requests in flight have a few seconds to finish; then their connections are closed.
            grace.expires_after(kStopGrace);
            grace.async_wait([&](boost::system::error_code waitError) {
                if (!waitError) server.Abort();
            });
            server.Stop([&] { net::post(control, [&] { grace.cancel(); }); });
        });

        server.Run();
        // Every line of the requests answered, written before the exit, within the limit.
        if (log) log->Stop(kLogStopLimit);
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
    command->add_flag("--quiet", options->quiet, "No access log");
    command->add_option("--log-file", options->logFile,
                        "The access log's FILE (appended to) instead of standard output; SIGUSR1 reopens it");
    command
        ->add_option("--log-format", options->logFormat,
                     "The access log's lines: plain, combined (Apache's and nginx's) or json (an object a line)")
        ->capture_default_str();
    command
        ->add_option("--proxy-listen", options->proxyListen,
                     "ADDR:PORT to listen on for a proxy that starts each connection with a PROXY protocol "
                     "version 2 header (haproxy's send-proxy-v2); repeatable")
        ->take_all()
        ->allow_extra_args(false);
    command
        ->add_option("--trusted-proxy", options->trustedProxies,
                     "CIDR (or one address) of proxies whose X-Forwarded-For or PROXY header names the client in "
                     "the log; repeatable")
        ->take_all()
        ->allow_extra_args(false);
    command->add_option("--false-positive-url", options->falsePositiveUrl,
                        "The false-alarm report address of every page that has one, {url} in it standing for the "
                        "blocked address, percent-encoded; a request's own false-positive-url= wins");
    command->add_option("--metrics-listen", options->metricsListen,
                        "ADDR:PORT of a listener for /metrics (Prometheus) and /livez, /readyz, /healthz; off by "
                        "default, for the operator's network only");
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
        "the blocked address's extension. /livez and /healthz answer 200, /readyz 200 once every provider is "
        "loaded and the listeners are open (else 503). SIGTERM or SIGINT stop after the requests in flight; "
        "SIGHUP reloads templates and translations (changed files are picked up within a second); SIGUSR1 "
        "reopens the log file.");

    RunsWith(*command, [options] { return RunServe(*options); });
}

} // namespace blockpage::tool
