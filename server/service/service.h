// The block-page service as one object: it takes the configuration, loads the module, makes the providers, the
// responder, the access log, the metrics and the server, opens every listener, and then runs until a stop. It owns
// the signals (SIGINT and SIGTERM stop, SIGHUP reloads, SIGUSR1 reopens the log file), the graceful stop, the
// descriptor budget and the metrics families. `blockpage serve` gives it the options and turns what it throws into
// an exit status; a test or a benchmark starts it the same way.
#pragma once

#include "pages/session.h"
#include "server/ops/log_format.h"
#include "server/ops/proxy_user.h"
#include "server/ops/socket_activation.h"
#include "server/ops/trusted_proxies.h"
#include "server/responder/block_responder.h"

#include <blockpage_host/module_loader.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace blockpage::server {

#if BLOCKPAGE_TLS
namespace tls {
class TlsContext;
}
namespace passes {
class PassAuthority;
}
namespace requests {
class RequestStore;
class Webhook;
} // namespace requests
#endif

// A start the service cannot make: a value the operator set that cannot be used (a log file that cannot be opened:
// kSetting), or a step that failed (a listener that cannot be opened, too few descriptors: kFailed). The module's
// own failures are pages::PageErrors.
class ServiceError : public std::runtime_error {
public:
    enum class Cause { kFailed, kSetting };
    ServiceError(Cause cause, const std::string& message) : std::runtime_error(message), cause_(cause) {}
    Cause GetCause() const noexcept { return cause_; }

private:
    Cause cause_;
};

// Everything the service runs with, each value checked already against what it names.
struct ServiceConfig {
    using Endpoint = boost::asio::ip::tcp::endpoint;
    std::vector<Endpoint> endpoints;         // HTTP
    std::vector<Endpoint> proxyEndpoints;    // HTTP whose connections start with a PROXY protocol header
    std::vector<Endpoint> tlsEndpoints;      // HTTPS
    std::vector<Endpoint> icapEndpoints;     // ICAP
    std::vector<Endpoint> proxyTlsEndpoints; // a PROXY header, then HTTPS
    std::vector<Endpoint> icapsEndpoints;    // ICAP over TLS
    std::optional<Endpoint> metricsEndpoint;
    std::vector<ops::ActivatedSocket> sockets; // handed over by the service manager, named for their kinds
    unsigned threads = 2;
    std::size_t maxConnections = 10000;    // lowered by the descriptor budget when the open-file limit is short of it
    std::size_t connectionsPerAddress = 0; // what one client address may hold; 0: a tenth of maxConnections
    std::size_t handshakesPerAddress = 64;
    bool reusePort = false; // each thread's listening socket of its own, in a SO_REUSEPORT group
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds idleTimeout{30};
    bool accessLog = true;                        // false: no access log (--quiet)
    std::optional<std::filesystem::path> logFile; // the access log's file instead of standard output
    std::string logFileName;                      // how the operator named it, for the line a failure says
    LogFormat logFormat = LogFormat::kPlain;
    TrustedProxies trustedProxies;
    UserEncoding userEncoding = UserEncoding::kPlain; // of the user a trusted ICAP client names
    ResponderOptions responder;
    pages::SessionOptions session;
    std::filesystem::path templates;
    std::filesystem::path branding; // the branding file; empty for none
    std::string version;            // the metrics' blockpage_build_info
#if BLOCKPAGE_TLS
    std::shared_ptr<tls::TlsContext> tls;                 // the HTTPS listeners' certificates; none without them
    std::shared_ptr<passes::PassAuthority> passes;        // the warn pages' passes; none when no verdict warns
    std::shared_ptr<requests::RequestStore> requestStore; // access requests and approvals; none without a store
    std::shared_ptr<requests::Webhook> webhook;           // where requests are sent on, signed; none without one
#endif
    // What a reload (SIGHUP, Reload()) does besides reloading the templates and translations: the configuration
    // read again, the lines it says written; the responder values to change to, or none to keep the running ones.
    std::function<std::optional<ResponderOptions>()> reconfigure;
};

class Service {
public:
    // Loads the module and opens every listener; throws ServiceError or pages::PageError. Nothing is served
    // before Run().
    explicit Service(ServiceConfig config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // "listening on http://127.0.0.1:8080/\n" for each listener, as serve prints them.
    const std::string& ListeningLines() const noexcept;
    // Each listener's bound endpoint, in the order of the lines (the port chosen for port 0).
    const std::vector<ServiceConfig::Endpoint>& Bound() const noexcept;
    // The module's own check that it has no live objects, to be called once the service is gone.
    host::CanUnloadModuleFunction CanUnloadModule() const noexcept;

    // Serves on the calling thread and the others until a stop (SIGINT, SIGTERM or Stop()): the requests in flight
    // have a few seconds to finish, the access log's last lines are written. Once only.
    void Run();
    // As SIGHUP: the configuration (reconfigure), the templates and translations reloaded, off the serving
    // threads. Safe from any thread while Run() runs.
    void Reload();
    // As SIGTERM. Safe from any thread while Run() runs.
    void Stop();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace blockpage::server
