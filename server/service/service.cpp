#include "server/service/service.h"

#include "server/http/endpoint_text.h"
#include "server/http/http_server.h"
#include "server/icap/icap_service.h"
#include "server/ops/error_log.h"
#include "server/ops/log_sink.h"
#include "server/ops/metrics_responder.h"
#include "server/ops/server_metrics.h"
#include "server/ops/service_notify.h"
#include "server/responder/provider_table.h"
#include "server/service/descriptor_budget.h"
#include "server/service/listener_kind.h"
#include "server/service/metrics_families.h"

#if BLOCKPAGE_TLS
#include "server/passes/pass_authority.h"
#include "server/passes/pass_gate.h"
#include "server/requests/approval_set.h"
#include "server/requests/request_desk.h"
#include "server/requests/request_store.h"
#include "server/requests/webhook.h"
#include "server/tls/tls_context.h"
#endif

#include <blockpage_host/text.h>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string_view>
#include <utility>

namespace blockpage::server {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr auto kFileCheckInterval = std::chrono::milliseconds(500);
// How often the counts of repeated request failures are looked at for an interval that is over.
constexpr auto kFailureFlushInterval = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::seconds(5);
// How long the stop waits for the access log's last lines: a reader or disk that takes longer costs them.
constexpr auto kLogStopLimit = std::chrono::seconds(2);
// The metrics listener's connections, beside the cap of the pages' listeners: scrapes and probes get through while
// a flood holds every other connection.
// One client address holds at most half of them, and each has two seconds for its request and between requests:
// a scraper or a probe sends its request at once, and silent connections cannot keep /livez from answering.
constexpr std::size_t kMetricsConnections = 16;
constexpr std::chrono::seconds kMetricsTimeout{2};

// What one client address may hold of the connections by default: a tenth, but never fewer than 64 (a small
// office behind one address opens that many), nor more than all.
std::size_t DefaultShare(std::size_t connections) {
    return std::min<std::size_t>(connections, std::max<std::size_t>(connections / 10, 64));
}

// A notification the service manager could not get is said once; serving goes on.
void Notify(const std::string& error) {
    static std::atomic<bool> said{false};
    if (!error.empty() && !said.exchange(true)) LogError(error);
}

std::string Url(const tcp::endpoint& endpoint, std::string_view scheme) {
    return std::string(scheme) + "://" + EndpointText(endpoint) + "/";
}

std::size_t Budget(const ServiceConfig& config) {
    const std::size_t cap =
        BudgetDescriptors(config.maxConnections, config.threads, config.metricsEndpoint ? kMetricsConnections : 0);
#if defined(SIGPIPE)
    // A reader of the access log that goes away ('serve | head -1', a restarted log collector) must not end
    // the server: the lines are dropped, the requests still answered.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return cap;
}

ServerLimits Limits(const ServiceConfig& config, std::size_t maxConnections) {
    ServerLimits limits;
    limits.maxConnections = maxConnections;
    limits.headerTimeout = config.headerTimeout;
    limits.idleTimeout = config.idleTimeout;
    limits.connectionsPerAddress =
        config.connectionsPerAddress != 0 ? config.connectionsPerAddress : DefaultShare(maxConnections);
    limits.handshakesPerAddress = config.handshakesPerAddress;
    limits.reusePort = config.reusePort;
    return limits;
}

} // namespace

// The parts in the order they are made; each refers only to those above it.
struct Service::Parts {
    ServiceConfig config;
    ServerLimits limits;
    pages::ModuleSession session;
    host::CanUnloadModuleFunction canUnload = nullptr;
    ProviderTable providers;
    // Every error line from here on goes through the process's error log: written as it comes until the listeners
    // are open, then off the threads that serve. What a client can make fail on every request is logged once per
    // kind and interval, with a count.
    ErrorLog& errorLog = ErrorLog::Process();
    // Ready once every listener is open, and no more once the stop begins.
    std::atomic<bool> listening{false};
    // The reason part's labels, read once at the start as the other parts' texts are.
    ReasonLabels reasonLabels;
#if BLOCKPAGE_TLS
    // Whether a block is a warn page, and the continue route that gives its pass; none when no verdict warns.
    std::unique_ptr<passes::PassGate> passGate;
    // Access requests: the approvals in force, the gate that lets their clients through before the passes are
    // asked, the desk that offers the form and takes its posts; none without a store.
    std::unique_ptr<requests::ApprovalSet> approvals;
    std::unique_ptr<requests::ApprovalGate> approvalGate;
    std::unique_ptr<requests::RequestDesk> requestDesk;
#endif
    BlockResponder responder;
    // The access log: each thread's lines buffered, written by a thread of its own.
    std::unique_ptr<LogSink> log;
    std::unique_ptr<ServerMetrics> metrics;
    FrontEndOperations operations;
    HttpServer server;
    // The ICAP front end's sessions, on the same threads, cap, time-outs and stop.
    icap::IcapService icap;
    std::optional<MetricsResponder> metricsResponder;
    std::string lines;
    std::vector<tcp::endpoint> bound;

    // On the control strand, while Run() runs.
    std::atomic<bool> reloading{false};
    bool stopping = false;
    std::optional<net::signal_set> stopSignals;
    std::optional<net::signal_set> reloadSignal;
    std::optional<net::signal_set> reopenSignal;
    std::optional<net::steady_timer> flush;
    std::optional<net::steady_timer> grace;

    explicit Parts(ServiceConfig given)
        : config(std::move(given)), limits(Limits(config, Budget(config))), session(config.session),
          canUnload(session.CanUnloadModule()),
          providers(
              Configured(session, config.templates), config.session.translations, *config.responder.defaultLanguage,
              [](const std::string& line) { LogError(line); }, config.branding),
          reasonLabels(config.session.translations),
#if BLOCKPAGE_TLS
          passGate(MakeGate(config)),
          approvals(config.requestStore ? std::make_unique<requests::ApprovalSet>(*config.requestStore) : nullptr),
          approvalGate(approvals ? std::make_unique<requests::ApprovalGate>(*approvals, passGate.get()) : nullptr),
          requestDesk(MakeDesk(config)),
#endif
          responder(providers, ResponderOptionsOf(),
                    [this](const std::string& line) { errorLog.WriteRepeatable(line); }),
          log(MakeLog(config)), metrics(MakeMetrics(config)), operations(Operations()),
          server(responder, limits, config.threads, operations), icap(responder, limits) {
        if (metrics) providers.OnReload([this](bool whole) { metrics->Reloaded(whole); });
        // The signals' handlers are in place before anything says the server listens or is ready: a SIGHUP, SIGUSR1
        // or SIGTERM sent as soon as the listening line or READY=1 came would otherwise find the default action and
        // end the process. One that comes before Run waits for it is kept until then. They run on the listeners'
        // strand, so that a stop never races a reload.
        auto& control = server.Control();
#if defined(SIGHUP)
        reloadSignal.emplace(control, SIGHUP);
#endif
#if defined(SIGUSR1)
        reopenSignal.emplace(control, SIGUSR1);
#endif
        stopSignals.emplace(control, SIGINT, SIGTERM);
        Open();
    }

    static pages::ModuleSession& Configured(pages::ModuleSession& session, const std::filesystem::path& templates) {
        session.Configure(templates);
        return session;
    }

#if BLOCKPAGE_TLS
    static std::unique_ptr<passes::PassGate> MakeGate(const ServiceConfig& config) {
        if (!config.passes) return nullptr;
        return std::make_unique<passes::PassGate>(
            *config.passes, [](const std::string& kind, const std::string& line) { LogRepeatableError(kind, line); },
            passes::WarnTexts(config.session.translations));
    }

    static std::unique_ptr<requests::RequestDesk> MakeDesk(const ServiceConfig& config) {
        if (!config.requestStore) return nullptr;
        // The form's fields are sealed with the pass keys where warn pages have them, so that every instance with
        // the keys takes every form; else with a key of this process's own.
        std::optional<passes::PassKeys> keys;
        if (config.passes) {
            keys = config.passes->Keys();
        } else {
            host::Result<passes::PassKey> own = passes::MakeRandomPassKey();
            if (!own.Ok()) {
                LogRepeatableError("access requests", "access requests: no form is offered: " + own.Error());
                return nullptr;
            }
            keys = passes::PassKeys{std::move(own).Value(), std::nullopt};
        }
        return std::make_unique<requests::RequestDesk>(
            *config.requestStore, config.webhook.get(), requests::RequestTexts(config.session.translations),
            std::move(*keys), [](const std::string& kind, const std::string& line) { LogRepeatableError(kind, line); });
    }
#endif

    // The responder's options, with the readiness of the listeners, the CA the HTTPS listeners mint from and the
    // warn pages' gate and route.
    ResponderOptions ResponderOptionsOf() {
        ResponderOptions options = config.responder;
        options.listening = [this] { return listening.load(std::memory_order_relaxed); };
        options.reasonLabels = &reasonLabels;
#if BLOCKPAGE_TLS
        if (config.tls && config.tls->Minting())
            options.caCertificate = [context = config.tls.get()] { return context->CaCertificateDer(); };
        if (passGate) {
            options.warnGate = passGate.get();
            options.pageParts = [gate = passGate.get()](const PagePartRequest& request, PageParts& parts) {
                gate->AddParts(request, parts);
            };
            options.routes.push_back(passGate->ContinueRoute());
        }
        if (requestDesk) {
            options.warnGate = approvalGate.get();
            options.pageParts = [others = options.pageParts, desk = requestDesk.get()](const PagePartRequest& request,
                                                                                       PageParts& parts) {
                if (others) others(request, parts);
                desk->AddParts(request, parts);
            };
            options.routes.push_back(requestDesk->RequestRoute());
        }
#endif
        return options;
    }

    static std::unique_ptr<LogSink> MakeLog(const ServiceConfig& config) {
        if (!config.accessLog) return nullptr;
        auto log = std::make_unique<LogSink>(config.threads, [](const std::string& line) { LogError(line); });
        if (config.logFile) {
            if (const auto error = log->OpenFile(*config.logFile))
                throw ServiceError(ServiceError::Cause::kSetting, config.logFileName + ": " + *error);
        }
        return log;
    }

    static std::unique_ptr<ServerMetrics> MakeMetrics(const ServiceConfig& config) {
        if (!config.metricsEndpoint) return nullptr;
        return std::make_unique<ServerMetrics>(config.threads, config.version);
    }

    FrontEndOperations Operations() {
        FrontEndOperations made;
        made.log = log.get();
        made.logFormat = config.logFormat;
        made.trustedProxies = config.trustedProxies.Empty() ? nullptr : &config.trustedProxies;
        made.userEncoding = config.userEncoding;
        made.metrics = metrics.get();
        return made;
    }

    void Opened(const HttpServer::Listening& listener, std::string_view scheme, std::string_view note) {
        if (!listener.error.empty()) throw ServiceError(ServiceError::Cause::kFailed, listener.error);
        lines += "listening on " + Url(listener.bound, scheme) + std::string(note) + "\n";
        bound.push_back(listener.bound);
    }

    void Open() {
#if BLOCKPAGE_TLS
        tls::TlsContext* const context = config.tls.get();
#endif
        // A listener of a kind, on an endpoint of its own or a socket handed over (endpoint null).
        const auto start = [&](const ListenerKind& kind, const tcp::endpoint* endpoint, int socket) {
#if BLOCKPAGE_TLS
            tls::TlsContext* const tlsContext = kind.tls ? context : nullptr;
#else
            tls::TlsContext* const tlsContext = nullptr;
#endif
            HttpServer::SessionFactory sessions = kind.icap ? icap.Sessions() : nullptr;
            const ListenerOptions listener{.proxyProtocol = kind.proxy};
            Opened(endpoint ? server.Listen(*endpoint, std::move(sessions), tlsContext, listener)
                            : server.Adopt(socket, std::move(sessions), tlsContext, listener),
                   kind.Scheme(),
                   std::string(kind.proxy ? " (PROXY protocol)" : "") + (endpoint ? "" : " (from systemd)"));
        };
        for (const ops::ActivatedSocket& socket : config.sockets) {
            if (const ListenerKind* kind = KindNamed(socket.name)) start(*kind, nullptr, socket.fd);
        }
        const std::pair<const std::vector<tcp::endpoint>*, std::string_view> endpoints[] = {
            {&config.endpoints, "http"},     {&config.proxyEndpoints, "proxy"},
            {&config.tlsEndpoints, "https"}, {&config.proxyTlsEndpoints, "proxy-tls"},
            {&config.icapEndpoints, "icap"}, {&config.icapsEndpoints, "icaps"},
        };
        for (const auto& [list, name] : endpoints) {
            for (const tcp::endpoint& endpoint : *list)
                start(*KindNamed(name), &endpoint, -1);
        }
        if (config.metricsEndpoint) {
#if BLOCKPAGE_TLS
            ServerMetrics::MoreFamilies more = ServiceFamilies(context, passGate.get(), requestDesk.get());
#else
            ServerMetrics::MoreFamilies more;
#endif
            metricsResponder.emplace(
                *metrics, operations.log, [this] { return responder.Ready(); }, std::move(more));
            const HttpServer::Listening listener = server.Listen(*config.metricsEndpoint, {}, nullptr,
                                                                 {.responder = &*metricsResponder,
                                                                  .counted = false,
                                                                  .ownCap = kMetricsConnections,
                                                                  .timeout = kMetricsTimeout});
            if (!listener.error.empty()) throw ServiceError(ServiceError::Cause::kFailed, listener.error);
            lines += "metrics on " + Url(listener.bound, "http") + "metrics\n";
            bound.push_back(listener.bound);
        }
    }

    // SIGHUP: the configuration read again (by whoever gave it), then the providers, off the serving threads; the
    // service manager hears READY=1 once they are done.
    void BeginReload() {
        if (stopping) return;
        reloading = true;
        Notify(ops::NotifyReloading());
        if (config.reconfigure) {
            if (const std::optional<ResponderOptions> next = config.reconfigure()) responder.Change(*next);
        }
#if BLOCKPAGE_TLS
        // The certificate files read again, as nginx and haproxy do; a pair that does not load keeps the running
        // one.
        if (config.tls) {
            if (const host::Result<bool> reloaded = config.tls->Reload(); !reloaded.Ok())
                LogError("reload: " + reloaded.Error() + "; the running certificate stays");
        }
#endif
        providers.ReloadSoon();
        if (log) log->Flush();
    }

    // SIGTERM: no new connections; requests in flight have a few seconds to finish, then their connections close.
    void BeginStop() {
        if (stopping) return;
        stopping = true;
        listening = false;
        if (flush) flush->cancel();
        Notify(ops::NotifyServiceManager("STOPPING=1"));
        if (reloadSignal) reloadSignal->cancel();
        if (reopenSignal) reopenSignal->cancel();
        if (stopSignals) stopSignals->cancel();
        grace.emplace(server.Control());
        grace->expires_after(kStopGrace);
        grace->async_wait([this](boost::system::error_code waitError) {
            if (!waitError) server.Abort();
        });
        server.Stop([this] { net::post(server.Control(), [this] { grace->cancel(); }); });
    }

    void WaitForReload() {
        reloadSignal->async_wait([this](boost::system::error_code error, int) {
            if (error || stopping) return;
            BeginReload();
            WaitForReload();
        });
    }

    // SIGUSR1, which log rotations send, reopens the log file (after writing what is buffered to the old one);
    // without a log file it does nothing, and it never ends the server.
    void WaitForReopen() {
        reopenSignal->async_wait([this](boost::system::error_code error, int) {
            if (error || stopping) return;
            if (log) log->Reopen();
            WaitForReopen();
        });
    }

    void FlushSoon() {
        flush->expires_after(kFailureFlushInterval);
        flush->async_wait([this](boost::system::error_code error) {
            if (error || stopping) return;
            errorLog.Flush();
            FlushSoon();
        });
    }

    void Run() {
        if (log) log->Start();
        // Stopped at the end, or when anything below throws.
        std::unique_ptr<ErrorLog, void (*)(ErrorLog*)> errorsBuffered(
            &errorLog, [](ErrorLog* buffered) { buffered->Stop(kLogStopLimit); });
        errorLog.Start();
        listening = true;

        // Template and translation files are looked at twice a second, on the watcher's thread; a change, or
        // SIGHUP, reloads the providers there, never on a thread that serves requests. The service manager hears
        // READY=1 after a reload it was told of.
        providers.WatchFiles(kFileCheckInterval, [this] {
            if (reloading.exchange(false)) Notify(ops::NotifyServiceManager("READY=1"));
        });
        // Every provider is loaded and every listener open.
        Notify(ops::NotifyServiceManager("READY=1"));

        auto& control = server.Control();
#if defined(SIGHUP)
        WaitForReload();
#endif
#if defined(SIGUSR1)
        WaitForReopen();
#endif
        flush.emplace(control);
        FlushSoon();
        stopSignals->async_wait([this](boost::system::error_code error, int) {
            if (!error) BeginStop();
        });

        server.Run();
        // Every line of the requests answered, written before the exit, within the limit; then the error lines,
        // the access log's own among them.
        if (log) log->Stop(kLogStopLimit);
        errorsBuffered.reset();
    }
};

Service::Service(ServiceConfig config) : parts_(std::make_unique<Parts>(std::move(config))) {}

Service::~Service() = default;

const std::string& Service::ListeningLines() const noexcept {
    return parts_->lines;
}

const std::vector<ServiceConfig::Endpoint>& Service::Bound() const noexcept {
    return parts_->bound;
}

host::CanUnloadModuleFunction Service::CanUnloadModule() const noexcept {
    return parts_->canUnload;
}

void Service::Run() {
    parts_->Run();
}

void Service::Reload() {
    net::post(parts_->server.Control(), [parts = parts_.get()] { parts->BeginReload(); });
}

void Service::Stop() {
    net::post(parts_->server.Control(), [parts = parts_.get()] { parts->BeginStop(); });
}

} // namespace blockpage::server
