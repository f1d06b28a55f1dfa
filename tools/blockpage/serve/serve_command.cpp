// blockpage serve: the block-page web server for proxies, redirectors and DNS sinkholes. Options in (the command
// line over the configuration file), the server (server/) run, the exit status out.
#include "command_options.h"
#include "commands.h"
#include "common/paths.h"
#include "option_table_cli.h"
#include "pages/languages.h"
#include "pages/session.h"
#include "serve/serve_options.h"
#include "server/http/endpoint_text.h"
#include "server/http/http_server.h"
#include "server/icap/icap_service.h"
#include "server/ops/config_file.h"
#include "server/ops/config_text.h"
#include "server/ops/error_log.h"
#include "server/ops/log_format.h"
#include "server/ops/log_sink.h"
#include "server/ops/metrics_responder.h"
#include "server/ops/metrics_text.h"
#include "server/ops/proxy_user.h"
#include "server/ops/server_metrics.h"
#include "server/ops/service_notify.h"
#include "server/ops/socket_activation.h"
#include "server/ops/trusted_proxies.h"
#include "server/responder/block_responder.h"
#include "server/responder/provider_table.h"

#if BLOCKPAGE_TLS
#include "server/passes/pass_authority.h"
#include "server/passes/pass_gate.h"
#include "server/passes/pass_key.h"
#include "server/requests/approval_set.h"
#include "server/requests/request_desk.h"
#include "server/requests/request_store.h"
#include "server/requests/webhook.h"
#include "server/tls/tls_context.h"
#endif

#include <blockpage_host/text.h>
#if !defined(_WIN32)
#include <blockpage_host/elf_layout.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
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

constexpr auto kFileCheckInterval = std::chrono::milliseconds(500);
// The fewest connections the open-file limit must leave room for, besides the server's own descriptors.
[[maybe_unused]] constexpr std::size_t kFewestConnections = 16;
// How often the counts of repeated request failures are looked at for an interval that is over.
constexpr auto kFailureFlushInterval = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::seconds(5);
// How long the stop waits for the access log's last lines: a reader or disk that takes longer costs them.
constexpr auto kLogStopLimit = std::chrono::seconds(2);

// The head of the file --print-config writes.
constexpr std::string_view kConfigHeader =
    "# blockpage serve's configuration, read by `blockpage serve --config FILE` (the service reads\n"
    "# /etc/blockpage/serve.toml) and again on SIGHUP (systemctl reload blockpage). Each key is a long option of\n"
    "# `blockpage serve --help` without its dashes; an option given on the command line wins over the file. The\n"
    "# keys commented out show their defaults; relative paths are relative to this file's folder.\n"
    "# `blockpage serve --config FILE --check-config` checks a file; `--print-config` writes one like this.\n";

void LogError(const std::string& line) {
    server::LogError(line);
}

// What the command line gave: serve's options, and the configuration file with what to do with it.
struct ServeCommand {
    ServeOptions options;
    std::optional<std::string> config;
    bool checkConfig = false;
    bool printConfig = false;
    const CLI::App* command = nullptr;
};

// The options in force: the command line's, then the configuration file's for the rest.
struct Configuration {
    ServeOptions options;
    ops::ConfigApplied applied; // where each value from the file came from; error when the file has a fault
};

Configuration Configure(const ServeCommand& given) {
    Configuration configuration{given.options, {}};
    if (given.config) {
        configuration.applied = ops::ApplyConfigFile<ServeOptions>(
            host::PathFromUtf8(*given.config), ServeOptionTable(), configuration.options,
            [&](std::string_view name) { return GivenOnCommandLine(*given.command, name); });
    }
    return configuration;
}

// What the server is set up with, once every value is checked against what it names.
struct Setup {
    std::vector<tcp::endpoint> endpoints;
    std::vector<tcp::endpoint> proxyEndpoints; // whose connections start with a PROXY protocol header
    std::optional<tcp::endpoint> metricsEndpoint;
    server::LogFormat logFormat = server::LogFormat::kPlain;
    server::TrustedProxies trustedProxies;
    server::UserEncoding userEncoding = server::UserEncoding::kPlain;
    std::vector<tcp::endpoint> tlsEndpoints;
    std::vector<tcp::endpoint> proxyTlsEndpoints; // a PROXY header, then TLS
    std::vector<tcp::endpoint> icapEndpoints;
    std::vector<tcp::endpoint> icapsEndpoints; // ICAP over TLS
    server::ResponderOptions responder;
    pages::SessionOptions session;
    std::filesystem::path templates;
};

// Runs check; a usage error it throws about a value from the configuration file names the value's place.
template <class Check> auto AtPlace(const ops::ConfigApplied& applied, std::string_view name, Check check) {
    try {
        return check();
    } catch (const ToolError& error) {
        const std::string who = applied.Who(name);
        if (who.front() == '-' || error.Status() != ExitStatus::kUsage) throw;
        throw ToolError(error.Status(), who + ": " + error.what());
    }
}

Setup Resolve(const Configuration& configuration) {
    const ServeOptions& options = configuration.options;
    const ops::ConfigApplied& applied = configuration.applied;
    Setup setup;
    for (const std::string& listen : options.listen)
        setup.endpoints.push_back(*ListenEndpoint(listen));
    for (const std::string& listen : options.proxyListen)
        setup.proxyEndpoints.push_back(*ListenEndpoint(listen));
    if (options.metricsListen) setup.metricsEndpoint = ListenEndpoint(*options.metricsListen);
    setup.logFormat = *server::ParseLogFormat(options.logFormat);
    for (const std::string& range : options.trustedProxies)
        setup.trustedProxies.Add(*server::ParseAddressRange(range).range);
    setup.userEncoding = *server::ParseUserEncoding(options.icapUserEncoding);
    if (options.quiet && options.logFile) {
        ThrowUsage(applied.Who("quiet") + " turns the access log off; " + applied.Who("log-file") + " names its file");
    }
    setup.responder.falsePositiveUrl = options.falsePositiveUrl.value_or(std::string());
    for (const std::string& listen : options.tlsListen)
        setup.tlsEndpoints.push_back(*ListenEndpoint(listen));
    for (const std::string& listen : options.proxyTlsListen)
        setup.proxyTlsEndpoints.push_back(*ListenEndpoint(listen));
    for (const std::string& listen : options.icapListen)
        setup.icapEndpoints.push_back(*ListenEndpoint(listen));
    for (const std::string& listen : options.icapsListen)
        setup.icapsEndpoints.push_back(*ListenEndpoint(listen));
    setup.responder.pageStatus = options.status;
    const host::Result<const host::Language*> defaultLanguage = pages::ParseLanguage(options.defaultLanguage);
    if (!defaultLanguage) ThrowUsage(applied.Who("default-lang") + ": " + defaultLanguage.Error());
    setup.responder.defaultLanguage = *defaultLanguage;
    if (options.sinkhole) setup.responder.sinkhole = pages::FindFeature(*options.sinkhole);

    setup.session.module = ModulePath(options.host.module);
    setup.session.translations =
        AtPlace(applied, "translations", [&] { return TranslationsFolder(options.host.translations); });
    setup.session.productType = options.host.productType;
    setup.session.trace = options.host.trace;
    setup.session.instrumented = false;
    setup.templates = AtPlace(applied, "templates", [&] { return TemplatesFolder(options.host.templates); });
    // Pages fall back to the default language: without its folder every such page would be a 500.
    const std::vector<const host::Language*> folders = pages::LanguagesIn(setup.session.translations);
    if (std::find(folders.begin(), folders.end(), setup.responder.defaultLanguage) == folders.end()) {
        std::string names;
        for (const host::Language* language : folders)
            names += (names.empty() ? "" : ", ") + language->folder;
        ThrowUsage(applied.Who("default-lang") + " '" + host::Shorten(options.defaultLanguage, 100) +
                   "': the translations folder " + host::PathToUtf8(setup.session.translations) +
                   " has no folder for it" +
                   (names.empty() ? std::string(" (it has no language folder)") : "; it has " + names));
    }
    return setup;
}

// Every kind of listener, as the options open it and as the name of a socket systemd hands over says it
// (FileDescriptorName=; a socket not named is an http one): whether a PROXY header comes first, whether TLS, and
// whether the protocol is ICAP.
struct ListenerKind {
    std::string_view name;
    bool proxy = false;
    bool tls = false;
    bool icap = false;
};
constexpr std::array<ListenerKind, 6> kListenerKinds{{
    {"http"},
    {"https", false, true},
    {"proxy", true},
    {"proxy-tls", true, true},
    {"icap", false, false, true},
    {"icaps", false, true, true},
}};

const ListenerKind* KindNamed(std::string_view name) {
    if (name == "unknown") name = "http";
    for (const ListenerKind& kind : kListenerKinds) {
        if (kind.name == name) return &kind;
    }
    return nullptr;
}

// The sockets systemd handed over, each named for its kind.
std::vector<ops::ActivatedSocket> HandedOverSockets() {
    ops::Activation activation = ops::TakeActivatedSockets();
    if (!activation.error.empty()) ThrowFailure(activation.error);
    for (const ops::ActivatedSocket& socket : activation.sockets) {
        if (!KindNamed(socket.name)) {
            ThrowFailure("LISTEN_FDNAMES: descriptor " + std::to_string(socket.fd) + " is named '" +
                         host::Shorten(socket.name, 40) +
                         "'; serve takes sockets named http, https, proxy, proxy-tls, icap or icaps");
        }
    }
    return std::move(activation.sockets);
}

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

// Each connection takes a descriptor, and the rest of the server needs some too: the listeners, the module, a reload
// (folder listings, a template and a language's files open at once), the logs, the service manager's socket and
// each thread's event descriptors. The soft limit goes up to the hard one as far as the cap and that reserve need;
// when it cannot go far enough the cap is lowered, and said, so that accepting never takes the descriptors a reload
// or a page needs. Returns the cap to use.
std::size_t BudgetDescriptors(std::size_t connections, unsigned threads, std::size_t ownCapped) {
#if !defined(_WIN32)
    const rlim_t reserve = 64 + 4 * static_cast<rlim_t>(threads) + static_cast<rlim_t>(ownCapped);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
    const rlim_t wanted = static_cast<rlim_t>(connections) + reserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return connections;
    const std::string budget = "the open-file limit is " + std::to_string(limit.rlim_cur) + " descriptors, " +
                               std::to_string(reserve) + " of them kept for reloads, logs and the module";
    if (limit.rlim_cur < reserve + kFewestConnections) {
        ThrowFailure(budget + ": too few for connections (raise it, for example with ulimit -n or LimitNOFILE=)");
    }
    const std::size_t lowered = static_cast<std::size_t>(limit.rlim_cur - reserve);
    LogError("max-connections " + std::to_string(connections) + " lowered to " + std::to_string(lowered) + ": " +
             budget);
    return lowered;
#else
    (void)threads;
    (void)ownCapped;
    return connections;
#endif
}

std::string Url(const tcp::endpoint& endpoint, std::string_view scheme = "http") {
    return std::string(scheme) + "://" + server::EndpointText(endpoint) + "/";
}

#if BLOCKPAGE_TLS
// The certificates of the HTTPS listeners: fixed (cert, key) or minted from the CA (ca-cert, ca-key). None without
// an HTTPS listener; a file that cannot be used is a usage error naming it and the fix. Under systemd the socket
// units decide which listeners there are: the certificates may wait for an https socket not enabled yet.
std::unique_ptr<server::tls::TlsContext> MakeTls(const ServeOptions& options, bool listening, bool handedOver) {
    const bool fixed = !options.certificate.empty() || !options.key.empty();
    const bool minting = !options.caCertificate.empty() || !options.caKey.empty();
    if (!listening) {
        if ((fixed || minting) && !handedOver) {
            ThrowUsage("--cert, --key, --ca-cert and --ca-key are for --tls-listen or a socket systemd hands over as "
                       "https, and neither is given");
        }
        return nullptr;
    }
    if (fixed && minting) ThrowUsage("--tls-listen takes --cert and --key or --ca-cert and --ca-key, not both");
    if (!fixed && !minting) {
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
    host::Result<std::unique_ptr<server::tls::TlsContext>> made = server::tls::TlsContext::Make(settings);
    if (!made.Ok()) ThrowUsage(made.Error());
    return std::move(made.Value());
}

// The HTTPS listeners' counts for the metrics, summed over the threads: handshakes by result, certificates minted.
server::ServerMetrics::MoreFamilies TlsFamilies(const server::tls::TlsContext* tls) {
    if (!tls) return {};
    return [tls](server::MetricsText& text) {
        using server::tls::kHandshakeResultNames;
        std::array<std::uint64_t, kHandshakeResultNames.size()> handshakes{};
        std::uint64_t minted = 0;
        for (const server::tls::TlsThreadCounters& counters : tls->AllCounters()) {
            for (std::size_t i = 0; i < handshakes.size(); ++i)
                handshakes[i] += counters.handshakes[i].load(std::memory_order_relaxed);
            minted += counters.minted.load(std::memory_order_relaxed);
        }
        text.Family("blockpage_tls_handshakes_total", "counter", "TLS handshakes, by result.");
        for (std::size_t i = 0; i < handshakes.size(); ++i)
            text.Sample("blockpage_tls_handshakes_total", {{"result", kHandshakeResultNames[i]}}, handshakes[i]);
        text.Family("blockpage_certificates_minted_total", "counter",
                    "Certificates minted for the names (and addresses) not in the cache.");
        text.Sample("blockpage_certificates_minted_total", {}, minted);
        text.Family("blockpage_certificate_expiry_timestamp_seconds", "gauge",
                    "When the certificate in force expires, in seconds since the Unix epoch: the CA's (kind=ca) "
                    "when minting, the served one's (kind=served) with --cert.");
        for (const server::tls::CertificateExpiry& expiry : tls->Expiries())
            text.Sample("blockpage_certificate_expiry_timestamp_seconds", {{"kind", expiry.kind}},
                        static_cast<double>(expiry.notAfter));
    };
}

// The passes of warn pages: the keys read and the rules of --warn, or none when no verdict warns. A warn rule
// without a key, or a key without a rule, is a usage error; so is a key file that cannot be used.
std::unique_ptr<server::passes::PassAuthority> MakePasses(const ServeOptions& options) {
    if (options.warn.empty()) {
        if (!options.passKey.empty() || !options.passKeyPrevious.empty())
            ThrowUsage("--pass-key and --pass-key-previous are for --warn, which is not given");
        return nullptr;
    }
    if (options.passKey.empty())
        ThrowUsage("--warn needs --pass-key FILE, the key that signs the passes (blockpage pass-key create --out FILE "
                   "makes one)");
    host::Result<server::passes::PassKeys> keys =
        server::passes::ReadPassKeys(host::PathFromUtf8(options.passKey), host::PathFromUtf8(options.passKeyPrevious));
    if (!keys.Ok()) ThrowUsage(keys.Error());
    std::vector<server::passes::WarnRule> rules;
    for (const std::string& text : options.warn) {
        std::string error;
        rules.push_back(*server::passes::ParseWarnRule(text, error)); // checked by the option's row
    }
    return std::make_unique<server::passes::PassAuthority>(std::move(keys).Value(),
                                                           server::passes::WarnRules(std::move(rules)),
                                                           std::chrono::seconds(options.passLifetime));
}

// The store of access requests, opened and brought to this program's schema; none when not asked for.
std::unique_ptr<server::requests::RequestStore> MakeRequestStore(const ServeOptions& options) {
    if (options.requestsStore.empty()) {
        if (!options.webhookUrl.empty() || !options.webhookKey.empty())
            ThrowUsage("--webhook-url and --webhook-key send on access requests, and --requests-store is not given");
        return nullptr;
    }
    host::Result<std::unique_ptr<server::requests::RequestStore>> store =
        server::requests::OpenRequestStore(options.requestsStore);
    if (!store.Ok()) ThrowFailure("--requests-store: " + store.Error());
    return std::move(store).Value();
}

std::unique_ptr<server::requests::Webhook> MakeWebhook(const ServeOptions& options) {
    if (options.webhookUrl.empty() && options.webhookKey.empty()) return nullptr;
    if (options.webhookUrl.empty() || options.webhookKey.empty())
        ThrowUsage("--webhook-url and --webhook-key go together: the deliveries are signed with the key");
    host::Result<server::requests::WebhookTarget> target = server::requests::ParseWebhookUrl(options.webhookUrl);
    if (!target.Ok()) ThrowUsage(target.Error());
    host::Result<server::passes::PassKey> key = server::passes::ReadPassKey(host::PathFromUtf8(options.webhookKey));
    if (!key.Ok()) ThrowUsage("--webhook-key: " + key.Error());
    return std::make_unique<server::requests::Webhook>(
        server::requests::WebhookOptions{std::move(target).Value(), std::move(key).Value(), {}});
}
#else
// The Windows build has no OpenSSL: the options of warn pages are refused, saying why.
void RefusePasses(const ServeOptions& options) {
    if (!options.requestsStore.empty() || !options.webhookUrl.empty() || !options.webhookKey.empty())
        ThrowUsage("--requests-store: this build of blockpage has no store of access requests (SQLite and "
                   "PostgreSQL come with the Linux build)");
    if (options.warn.empty() && options.passKey.empty() && options.passKeyPrevious.empty()) return;
    ThrowUsage("--warn: this build of blockpage has no warn pages (the Windows build is made without OpenSSL, which "
               "signs their passes); use the Linux build");
}

// The Windows build has no OpenSSL: the HTTPS options are refused, saying why.
void RefuseTls(const ServeOptions& options) {
    if (options.tlsListen.empty() && options.proxyTlsListen.empty() && options.icapsListen.empty() &&
        options.certificate.empty() && options.key.empty() && options.caCertificate.empty() && options.caKey.empty())
        return;
    ThrowUsage("--tls-listen: this build of blockpage has no HTTPS (the Windows build is made without OpenSSL); "
               "serve plain HTTP with --listen, or HTTPS with the Linux build");
}
#endif

// A notification the service manager could not get is said once; serving goes on.
void Notify(const std::string& error) {
    static std::atomic<bool> said{false};
    if (!error.empty() && !said.exchange(true)) LogError(error);
}

#if defined(SIGHUP)
// SIGHUP with a configuration file: the file read again from the command line's options. A fault keeps the
// running configuration (one line); the responder takes the values a reload may change, and each change that
// takes a restart is said. What a reload says is said only when it differs from what the last one said: a storm
// of SIGHUPs over the same broken file says it once.
void ReloadConfiguration(const ServeCommand& given, Configuration& running, server::BlockResponder& responder,
                         std::vector<std::string>& said) {
    std::vector<std::string> lines;
    try {
        // An empty file on reload is an edit caught half-written (truncated, not yet filled): applying it would
        // put every default in force for a moment. A file of comments only still applies.
        std::error_code sizeError;
        if (given.config && std::filesystem::file_size(host::PathFromUtf8(*given.config), sizeError) == 0 && !sizeError)
            ThrowUsage(*given.config + ": the file is empty");
        Configuration next = Configure(given);
        if (!next.applied.error.empty()) ThrowUsage(next.applied.error);
        Resolve(next);
        for (const ops::Option<ServeOptions>& option : ServeOptionTable()) {
            if (option.restart && option.get(next.options) != option.get(running.options)) {
                lines.push_back("reload: " + next.applied.Who(option.name) + ": takes effect at a restart");
                option.set(next.options, option.get(running.options));
            }
        }
        // The values a reload changes, beside the running ones of the rest.
        responder.Change(Resolve(next).responder);
        running = std::move(next);
    } catch (const ToolError& error) {
        lines = {std::string("reload: ") + error.what() + "; the running configuration stays"};
    }
    if (lines != said) {
        for (const std::string& line : lines)
            LogError(line);
    }
    said = std::move(lines);
}
#endif

ExitStatus RunServe(const ServeCommand& given) {
    Configuration configuration = Configure(given);
    if (!configuration.applied.error.empty()) ThrowUsage(configuration.applied.error);
    if (given.printConfig) {
        const std::string text =
            std::string(kConfigHeader) + ops::ConfigText<ServeOptions>(ServeOptionTable(), configuration.options);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return ExitStatus::kOk;
    }
    Setup setup = Resolve(configuration);
    const std::vector<ops::ActivatedSocket> sockets =
        given.checkConfig ? std::vector<ops::ActivatedSocket>() : HandedOverSockets();
    const bool httpsSockets = std::any_of(
        sockets.begin(), sockets.end(), [](const ops::ActivatedSocket& socket) { return KindNamed(socket.name)->tls; });
#if BLOCKPAGE_TLS
    // A check loads the certificates the file names even with no tls-listen: they may be for the https socket,
    // which only the service's start is handed.
    const ServeOptions& named = configuration.options;
    const bool certificatesNamed =
        !named.certificate.empty() || !named.key.empty() || !named.caCertificate.empty() || !named.caKey.empty();
    const std::unique_ptr<server::tls::TlsContext> tls =
        MakeTls(named,
                !setup.tlsEndpoints.empty() || !setup.proxyTlsEndpoints.empty() || !setup.icapsEndpoints.empty() ||
                    httpsSockets || (given.checkConfig && certificatesNamed),
                !sockets.empty());
    if (tls && tls->Minting())
        setup.responder.caCertificate = [context = tls.get()] { return context->CaCertificateDer(); };
    const std::unique_ptr<server::passes::PassAuthority> passes = MakePasses(configuration.options);
    std::optional<server::passes::PassGate> passGate;
    if (passes) {
        passGate.emplace(
            *passes, [](const std::string& kind, const std::string& line) { server::LogRepeatableError(kind, line); },
            server::passes::WarnTexts(setup.session.translations));
        setup.responder.warnGate = &*passGate;
        setup.responder.pageParts = [&passGate](const server::PagePartRequest& request, server::PageParts& parts) {
            passGate->AddParts(request, parts);
        };
        setup.responder.routes.push_back(passGate->ContinueRoute());
    }
    // Access requests: the form on every page, its route, and the approvals that let their clients through.
    const std::unique_ptr<server::requests::RequestStore> requestStore =
        given.checkConfig ? nullptr : MakeRequestStore(configuration.options);
    const std::unique_ptr<server::requests::Webhook> webhook =
        requestStore ? MakeWebhook(configuration.options) : nullptr;
    std::optional<server::requests::ApprovalSet> approvals;
    std::optional<server::requests::ApprovalGate> approvalGate;
    std::optional<server::requests::RequestDesk> requestDesk;
    if (requestStore) {
        approvals.emplace(*requestStore);
        approvalGate.emplace(*approvals, passGate ? &*passGate : nullptr);
        setup.responder.warnGate = &*approvalGate;
        requestDesk.emplace(
            *requestStore, webhook.get(), server::requests::RequestTexts(setup.session.translations),
            [](const std::string& kind, const std::string& line) { server::LogRepeatableError(kind, line); });
        setup.responder.pageParts = [others = setup.responder.pageParts,
                                     &requestDesk](const server::PagePartRequest& request, server::PageParts& parts) {
            if (others) others(request, parts);
            requestDesk->AddParts(request, parts);
        };
        setup.responder.routes.push_back(requestDesk->RequestRoute());
    }
#else
    RefuseTls(configuration.options);
    RefusePasses(configuration.options);
    if (httpsSockets) ThrowFailure("LISTEN_FDNAMES: a TLS socket, and this build has no HTTPS");
#endif
    if (given.checkConfig) {
#if !defined(_WIN32)
        // The module as the loader checks it before mapping it, without loading it: a check that passes a
        // truncated or missing module would leave the start to fail.
        if (const std::string fault = host::ElfFileFault(setup.session.module); !fault.empty())
            ThrowUsage(configuration.applied.Who("module") + ": " + fault);
#endif
        const std::string line = (given.config ? *given.config : std::string("the command line")) + ": good\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        return ExitStatus::kOk;
    }
    if (setup.endpoints.empty() && setup.proxyEndpoints.empty() && setup.tlsEndpoints.empty() &&
        setup.proxyTlsEndpoints.empty() && setup.icapEndpoints.empty() && setup.icapsEndpoints.empty() &&
        sockets.empty())
        setup.endpoints.push_back(*ListenEndpoint("127.0.0.1:8080"));

    const std::size_t maxConnections =
        BudgetDescriptors(configuration.options.maxConnections, configuration.options.threads,
                          configuration.options.metricsListen ? kMetricsConnections : 0);
#if defined(SIGPIPE)
    // A reader of the access log that goes away ('serve | head -1', a restarted log collector) must not end
    // the server: the lines are dropped, the requests still answered.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    host::CanUnloadModuleFunction canUnload = nullptr;
    {
        pages::ModuleSession session(setup.session);
        canUnload = session.CanUnloadModule();
        session.Configure(setup.templates);
        server::ProviderTable providers(session, setup.session.translations, *setup.responder.defaultLanguage,
                                        LogError);
        // Every error line from here on goes through the process's error log: written as it comes until the
        // listeners are open, then off the threads that serve. What a client can make fail on every request is
        // logged once per kind and interval, with a count.
        server::ErrorLog& errorLog = server::ErrorLog::Process();
        // Ready once every listener is open, and no more once the stop begins.
        std::atomic<bool> listening{false};
        setup.responder.listening = [&listening] { return listening.load(std::memory_order_relaxed); };
        server::BlockResponder responder(providers, setup.responder,
                                         [&errorLog](const std::string& line) { errorLog.WriteRepeatable(line); });

        const ServeOptions& options = configuration.options;
        server::ServerLimits limits;
        limits.maxConnections = maxConnections;
        limits.headerTimeout = std::chrono::seconds(options.headerTimeout);
        limits.idleTimeout = std::chrono::seconds(options.idleTimeout);
        limits.connectionsPerAddress =
            options.connectionsPerAddress != 0 ? options.connectionsPerAddress : DefaultShare(maxConnections);
        limits.handshakesPerAddress = options.handshakesPerAddress;
        limits.reusePort = options.reusePort;

        // The access log: each thread's lines buffered, written by a thread of its own.
        std::optional<server::LogSink> log;
        if (!options.quiet) {
            log.emplace(options.threads, LogError);
            if (options.logFile) {
                if (const auto error = log->OpenFile(host::PathFromUtf8(*options.logFile)))
                    ThrowUsage(configuration.applied.Who("log-file") + " '" + *options.logFile + "': " + *error);
            }
        }
        std::optional<server::ServerMetrics> metrics;
        if (setup.metricsEndpoint) {
            metrics.emplace(options.threads, BLOCKPAGE_VERSION);
            providers.OnReload([&metrics](bool whole) { metrics->Reloaded(whole); });
        }
        server::FrontEndOperations operations;
        operations.log = log ? &*log : nullptr;
        operations.logFormat = setup.logFormat;
        operations.trustedProxies = setup.trustedProxies.Empty() ? nullptr : &setup.trustedProxies;
        operations.userEncoding = setup.userEncoding;
        operations.metrics = metrics ? &*metrics : nullptr;
        server::HttpServer server(responder, limits, options.threads, operations);
        std::string lines;
        const auto opened = [](const server::HttpServer::Listening& listener, std::string_view scheme = "http") {
            if (!listener.error.empty()) ThrowFailure(listener.error);
            return Url(listener.bound, scheme);
        };
        // The ICAP front end's sessions, on the same threads, cap, time-outs and stop.
        const server::icap::IcapService icap(responder, limits);
        // A listener of a kind, on an endpoint of its own or a socket handed over (endpoint null).
        const auto start = [&](const ListenerKind& kind, const tcp::endpoint* endpoint, int socket) {
#if BLOCKPAGE_TLS
            server::tls::TlsContext* context = kind.tls ? tls.get() : nullptr;
#else
            server::tls::TlsContext* context = nullptr;
#endif
            server::HttpServer::SessionFactory sessions = kind.icap ? icap.Sessions() : nullptr;
            const server::ListenerOptions listener{.proxyProtocol = kind.proxy};
            const server::HttpServer::Listening opening =
                endpoint ? server.Listen(*endpoint, std::move(sessions), context, listener)
                         : server.Adopt(socket, std::move(sessions), context, listener);
            const std::string_view scheme = kind.icap ? (kind.tls ? "icaps" : "icap") : (kind.tls ? "https" : "http");
            lines += "listening on " + opened(opening, scheme) + (kind.proxy ? " (PROXY protocol)" : "") +
                     (endpoint ? "" : " (from systemd)") + "\n";
        };
        for (const ops::ActivatedSocket& socket : sockets)
            start(*KindNamed(socket.name), nullptr, socket.fd);
        const std::pair<const std::vector<tcp::endpoint>*, std::string_view> endpoints[] = {
            {&setup.endpoints, "http"},     {&setup.proxyEndpoints, "proxy"},
            {&setup.tlsEndpoints, "https"}, {&setup.proxyTlsEndpoints, "proxy-tls"},
            {&setup.icapEndpoints, "icap"}, {&setup.icapsEndpoints, "icaps"},
        };
        for (const auto& [list, name] : endpoints) {
            for (const tcp::endpoint& endpoint : *list)
                start(*KindNamed(name), &endpoint, -1);
        }
        std::optional<server::MetricsResponder> metricsResponder;
        if (setup.metricsEndpoint) {
#if BLOCKPAGE_TLS
            server::ServerMetrics::MoreFamilies more = [tlsFamilies = TlsFamilies(tls.get()), &passGate,
                                                        &requestDesk](server::MetricsText& text) {
                if (tlsFamilies) tlsFamilies(text);
                if (passGate) passGate->WriteMetrics(text);
                if (requestDesk) requestDesk->WriteMetrics(text);
            };
#else
            server::ServerMetrics::MoreFamilies more;
#endif
            metricsResponder.emplace(
                *metrics, operations.log, [&responder] { return responder.Ready(); }, std::move(more));
            lines += "metrics on " +
                     opened(server.Listen(*setup.metricsEndpoint, {}, nullptr,
                                          {.responder = &*metricsResponder,
                                           .counted = false,
                                           .ownCap = kMetricsConnections,
                                           .timeout = kMetricsTimeout})) +
                     "metrics\n";
        }
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
        if (log) log->Start();
        // Stopped at the end, or when anything below throws.
        std::unique_ptr<server::ErrorLog, void (*)(server::ErrorLog*)> errorsBuffered(
            &errorLog, [](server::ErrorLog* buffered) { buffered->Stop(kLogStopLimit); });
        errorLog.Start();
        listening = true;

        // Template and translation files are looked at twice a second, on the watcher's thread; a change, or
        // SIGHUP, reloads the providers there, never on a thread that serves requests. The service manager
        // hears READY=1 after a reload it was told of.
        std::atomic<bool> reloading{false};
        providers.WatchFiles(kFileCheckInterval, [&] {
            if (reloading.exchange(false)) Notify(ops::NotifyServiceManager("READY=1"));
        });
        // Every provider is loaded and every listener open.
        Notify(ops::NotifyServiceManager("READY=1"));

        // The signals below run on the listeners' strand, so that a stop never races a reload request.
        auto& control = server.Control();
        bool stopping = false;
#if defined(SIGHUP)
        net::signal_set reload(control, SIGHUP);
        std::vector<std::string> reloadSaid;
        std::function<void()> onReload = [&] {
            reload.async_wait([&](boost::system::error_code error, int) {
                if (error || stopping) return;
                reloading = true;
                Notify(ops::NotifyReloading());
                if (given.config) ReloadConfiguration(given, configuration, responder, reloadSaid);
#if BLOCKPAGE_TLS
                // The certificate files read again, as nginx and haproxy do; a pair that does not load keeps
                // the running one.
                if (tls) {
                    if (const host::Result<bool> reloaded = tls->Reload(); !reloaded.Ok())
                        LogError("reload: " + reloaded.Error() + "; the running certificate stays");
                }
#endif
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

        net::steady_timer flush(control);
        std::function<void()> flushSoon = [&] {
            flush.expires_after(kFailureFlushInterval);
            flush.async_wait([&](boost::system::error_code error) {
                if (error || stopping) return;
                errorLog.Flush();
                flushSoon();
            });
        };
        flushSoon();

        net::steady_timer grace(control);
        net::signal_set stop(control, SIGINT, SIGTERM);
        stop.async_wait([&](boost::system::error_code error, int) {
            if (error) return;
            stopping = true;
            listening = false;
            flush.cancel();
            Notify(ops::NotifyServiceManager("STOPPING=1"));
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
        // Every line of the requests answered, written before the exit, within the limit; then the error lines,
        // the access log's own among them.
        if (log) log->Stop(kLogStopLimit);
        errorsBuffered.reset();
    }
    if (canUnload && canUnload() != 0) ThrowFailure("the module still has live objects after the server stopped");
    return ExitStatus::kOk;
}

} // namespace

void AddServeCommand(CLI::App& app) {
    auto given = std::make_shared<ServeCommand>();
    CLI::App* command = app.add_subcommand(
        "serve", "Serve block pages over HTTP: /FEATURE?url=...&lang=... with the verdict options as query "
                 "parameters, for proxies (Squid deny_info), redirectors and DNS sinkholes");
    given->command = command;
    AddOptionTable<ServeOptions>(*command, ServeOptionTable(), given->options);
    command
        ->add_option("--config", given->config,
                     "Configuration file (TOML): each key is an option above without its dashes; the command line "
                     "wins over it. SIGHUP reads it again")
        ->check(kFileName);
    command->add_flag("--check-config", given->checkConfig,
                      "Check the options and the configuration file, print 'FILE: good' and exit");
    command->add_flag("--print-config", given->printConfig,
                      "Print a configuration file with every key, those given (here or by --config) set, the "
                      "others commented out with their defaults, and exit");
    command->footer(
        "Answers: the page (403, text/html) for documents and frames; the module's GIF for images and its SWF for "
        "embed, object and .swf (200); an empty body of the right type for scripts, styles and other "
        "sub-resources (200); JSON for fetches that accept it (403). Chosen by Sec-Fetch-Dest, then Accept, then "
        "the blocked address's extension. /livez and /healthz answer 200, /readyz 200 once every provider is "
        "loaded and the listeners are open (else 503). SIGTERM or SIGINT stop after the requests in flight; SIGHUP "
        "reloads templates and translations (changed files are picked up within a second) and the configuration "
        "file (a broken one keeps the running configuration); SIGUSR1 reopens the log file."
#if defined(_WIN32)
        " The sockets systemd hands over and its readiness notifications are POSIX's: this build listens on --listen "
        "alone, and SIGHUP's reload is not in it; the configuration file works the same."
#else
        " Started by systemd (blockpage.socket, blockpage-https.socket), it serves the sockets handed over "
        "(LISTEN_FDS: http and https) and tells systemd when it is ready (NOTIFY_SOCKET)."
#endif
#if BLOCKPAGE_TLS
        " HTTPS: TLS 1.2 and 1.3, ALPN http/1.1, session tickets (keys renewed hourly) and a session cache; a "
        "failed handshake is one line on standard error."
#else
        " HTTPS is not in this build: the Windows build is made without OpenSSL."
#endif
    );

    RunsWith(*command, [given] { return RunServe(*given); });
}

} // namespace blockpage::tool
