// blockpage serve: the block-page web server for proxies, redirectors and DNS sinkholes. Options in (the command
// line over the configuration file), the server (server/) run, the exit status out.
#include "command_options.h"
#include "commands.h"
#include "common/paths.h"
#include "option_table_cli.h"
#include "pages/languages.h"
#include "pages/session.h"
#include "serve/serve_options.h"
#include "server/ops/config_file.h"
#include "server/ops/config_text.h"
#include "server/ops/error_log.h"
#include "server/ops/log_format.h"
#include "server/ops/proxy_user.h"
#include "server/ops/socket_activation.h"
#include "server/ops/trusted_proxies.h"
#include "server/responder/block_responder.h"
#include "server/responder/branding_file.h"
#include "server/service/listener_kind.h"
#include "server/service/service.h"

#if BLOCKPAGE_TLS
#include "server/passes/pass_authority.h"
#include "server/passes/pass_key.h"
#include "server/requests/request_store.h"
#include "server/requests/webhook.h"
#include "server/tls/tls_context.h"
#endif

#include <blockpage_host/text.h>
#if !defined(_WIN32)
#include <blockpage_host/elf_layout.h>
#endif

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace blockpage::tool {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The head of the file --print-config writes.
constexpr std::string_view kConfigHeader =
    "# blockpage serve's configuration, read by `blockpage serve --config FILE` (the service reads\n"
    "# /etc/blockpage/serve.toml) and again on SIGHUP (systemctl reload blockpage). Each key is a long option of\n"
    "# `blockpage serve --help` without its dashes; an option given on the command line wins over the file. The\n"
    "# keys commented out show their defaults; relative paths are relative to this file's folder.\n"
    "# `blockpage serve --config FILE --check-config` checks a file; `--print-config` writes one like this.\n";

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
    std::filesystem::path branding;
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
    if (!options.branding.empty()) setup.branding = host::PathFromUtf8(options.branding);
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

// The sockets systemd handed over, each named for its kind.
std::vector<ops::ActivatedSocket> HandedOverSockets() {
    ops::Activation activation = ops::TakeActivatedSockets();
    if (!activation.error.empty()) ThrowFailure(activation.error);
    for (const ops::ActivatedSocket& socket : activation.sockets) {
        if (!server::KindNamed(socket.name)) {
            ThrowFailure("LISTEN_FDNAMES: descriptor " + std::to_string(socket.fd) + " is named '" +
                         host::Shorten(socket.name, 40) +
                         "'; serve takes sockets named http, https, proxy, proxy-tls, icap or icaps");
        }
    }
    return std::move(activation.sockets);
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

#if defined(SIGHUP)
// SIGHUP with a configuration file: the file read again from the command line's options. A fault keeps the
// running configuration (one line); the responder takes the values a reload may change, and each change that
// takes a restart is said. What a reload says is said only when it differs from what the last one said: a storm
// of SIGHUPs over the same broken file says it once. Returns the responder's values to change to, none on a fault.
std::optional<server::ResponderOptions> ReloadConfiguration(const ServeCommand& given, Configuration& running,
                                                            std::vector<std::string>& said) {
    std::vector<std::string> lines;
    std::optional<server::ResponderOptions> changed;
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
        changed = Resolve(next).responder;
        running = std::move(next);
    } catch (const ToolError& error) {
        lines = {std::string("reload: ") + error.what() + "; the running configuration stays"};
    }
    if (lines != said) {
        for (const std::string& line : lines)
            server::LogError(line);
    }
    said = std::move(lines);
    return changed;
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
    // The branding file and its logo are read again by the service (and on each reload); a fault stops the start.
    if (!setup.branding.empty()) {
        if (const host::Result<server::Branding> branding = server::ReadBrandingFile(setup.branding); !branding)
            ThrowUsage(branding.Error());
    }
    const std::vector<ops::ActivatedSocket> sockets =
        given.checkConfig ? std::vector<ops::ActivatedSocket>() : HandedOverSockets();
    const bool httpsSockets = std::any_of(sockets.begin(), sockets.end(), [](const ops::ActivatedSocket& socket) {
        return server::KindNamed(socket.name)->tls;
    });
#if BLOCKPAGE_TLS
    // A check loads the certificates the file names even with no tls-listen: they may be for the https socket,
    // which only the service's start is handed.
    const ServeOptions& named = configuration.options;
    const bool certificatesNamed =
        !named.certificate.empty() || !named.key.empty() || !named.caCertificate.empty() || !named.caKey.empty();
    const std::shared_ptr<server::tls::TlsContext> tls =
        MakeTls(named,
                !setup.tlsEndpoints.empty() || !setup.proxyTlsEndpoints.empty() || !setup.icapsEndpoints.empty() ||
                    httpsSockets || (given.checkConfig && certificatesNamed),
                !sockets.empty());
    const std::shared_ptr<server::passes::PassAuthority> passes = MakePasses(configuration.options);
    // Access requests: the store and the webhook; the service adds the form on every page, its route, and the
    // approvals that let their clients through.
    const std::shared_ptr<server::requests::RequestStore> requestStore =
        given.checkConfig ? nullptr : MakeRequestStore(configuration.options);
    const std::shared_ptr<server::requests::Webhook> webhook =
        requestStore ? MakeWebhook(configuration.options) : nullptr;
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

    const ServeOptions& options = configuration.options;
    server::ServiceConfig config;
    config.endpoints = std::move(setup.endpoints);
    config.proxyEndpoints = std::move(setup.proxyEndpoints);
    config.tlsEndpoints = std::move(setup.tlsEndpoints);
    config.icapEndpoints = std::move(setup.icapEndpoints);
    config.proxyTlsEndpoints = std::move(setup.proxyTlsEndpoints);
    config.icapsEndpoints = std::move(setup.icapsEndpoints);
    config.metricsEndpoint = setup.metricsEndpoint;
    config.sockets = sockets;
    config.threads = options.threads;
    config.maxConnections = options.maxConnections;
    config.connectionsPerAddress = options.connectionsPerAddress;
    config.handshakesPerAddress = options.handshakesPerAddress;
    config.reusePort = options.reusePort;
    config.headerTimeout = std::chrono::seconds(options.headerTimeout);
    config.idleTimeout = std::chrono::seconds(options.idleTimeout);
    config.accessLog = !options.quiet;
    if (options.logFile) {
        config.logFile = host::PathFromUtf8(*options.logFile);
        config.logFileName = configuration.applied.Who("log-file") + " '" + *options.logFile + "'";
    }
    config.logFormat = setup.logFormat;
    config.trustedProxies = std::move(setup.trustedProxies);
    config.userEncoding = setup.userEncoding;
    config.responder = std::move(setup.responder);
    config.session = std::move(setup.session);
    config.templates = std::move(setup.templates);
    config.branding = std::move(setup.branding);
    config.version = BLOCKPAGE_VERSION;
#if BLOCKPAGE_TLS
    config.tls = tls;
    config.passes = passes;
    config.requestStore = requestStore;
    config.webhook = webhook;
#endif
#if defined(SIGHUP)
    std::vector<std::string> reloadSaid;
    if (given.config) {
        config.reconfigure = [&]() -> std::optional<server::ResponderOptions> {
            return ReloadConfiguration(given, configuration, reloadSaid);
        };
    }
#endif

    host::CanUnloadModuleFunction canUnload = nullptr;
    try {
        server::Service service(std::move(config));
        canUnload = service.CanUnloadModule();
        const std::string& lines = service.ListeningLines();
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
        service.Run();
    } catch (const server::ServiceError& error) {
        throw ToolError(error.GetCause() == server::ServiceError::Cause::kSetting ? ExitStatus::kUsage
                                                                                  : ExitStatus::kFailed,
                        error.what());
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
        "reloads templates, translations and the branding file (changed files are picked up within a second) and "
        "the configuration "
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
