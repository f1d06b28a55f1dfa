/*
 * Builds the table of options that blockpage serve accepts and the checks that judge their text
 * values. Each check takes one value and returns a message, empty when the value is good, and the
 * table's rows carry these functions as their text rule. The address checks all go through Parse,
 * which ListenEndpoint also uses to get the endpoint itself, so a listen address that passes the
 * check also converts. The options keep the text as it was given, and whoever needs the parsed
 * form parses it again. Whether BLOCKPAGE_TLS is set changes help texts and the warn check, but
 * not which rows exist.
 */
#include "serve/serve_options.h"

#include "server/ops/log_format.h"
#include "server/ops/proxy_user.h"
#if BLOCKPAGE_TLS
#include "server/passes/warn_rules.h"
#endif
#include "server/ops/report_address.h"
#include "server/ops/trusted_proxies.h"

#include <blockpage_host/text.h>

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <vector>

namespace blockpage::tool {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Row = ops::Option<ServeOptions>;

// Puts a value from the command line or the configuration file into an error message. The quotes
// go on after host::Shorten has run with its limit of 200, so both are there however long the
// value is.
std::string Quote(std::string_view text) {
    return "'" + host::Shorten(text, 200) + "'";
}

// The endpoint, or why there is none.
std::optional<tcp::endpoint> Parse(std::string_view text, std::string& error) {
    // The last colon separates the port, because an IPv6 address has colons of its own. In
    // "[::1]:8080" it is the one after the bracket, which leaves "[::1]" as host and "8080" as
    // port. A bare "::1" splits into ":" and "1", and is then refused for its host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        error = Quote(text) + ": expected ADDR:PORT, for example 127.0.0.1:8080 or [::1]:8080";
        return std::nullopt;
    }
    std::string host(text.substr(0, colon));
    // Brackets belong to the ADDR:PORT notation and not to the address, so "[::1]" becomes "::1"
    // before it is parsed. The size test keeps front() and back() from being called on an empty
    // string, which is undefined.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // make_address reads only numeric addresses and looks up no names, so this one name is
    // translated by hand. It stands for the IPv4 loopback alone; to listen on the IPv6 one, [::1]
    // has to be written. The comparison is exact, so "Localhost" is refused as no address.
    if (host == "localhost") host = "127.0.0.1";
    unsigned port = 0;
    const std::string_view portText = text.substr(colon + 1);
    // from_chars takes no leading space or plus sign, and for an unsigned type no minus sign
    // either, so "-1" and " 80" fail at their first character. It needs no terminating zero, which
    // suits a view into the middle of text.
    const auto [end, parseError] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Each test catches a different fault: parseError is set for text without leading digits and
    // for numbers too large for unsigned, end stops short for "80x", and the last test refuses
    // 65536, which fits unsigned but is no port. Port 0 passes, because it asks the system for a
    // free port.
    if (parseError != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        error = Quote(text) + ": the port must be a number 0-65535";
        return std::nullopt;
    }
    boost::system::error_code addressError;
    // The overload with an error_code reports a bad address through it instead of throwing, so
    // that a typing mistake ends as a message like the others. Host has lost its brackets by now,
    // and the message shows both the whole value and the part that failed.
    const net::ip::address address = net::ip::make_address(host, addressError);
    if (addressError) {
        error = Quote(text) + ": " + Quote(host) + " is no IPv4 or IPv6 address";
        return std::nullopt;
    }
    // The cast loses nothing, since port was held to 65535 above. Error has not been touched on
    // this path, and ListenError relies on that.
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

// Accepts exactly the names that pages::FindFeature knows. The message lists the known features,
// so a misspelt name can be corrected from the output alone. WarnError uses this check too, for
// the feature part of its rule.
std::string SinkholeError(std::string_view text) {
    if (pages::FindFeature(std::string(text))) return {};
    return "unknown feature " + Quote(text) + "; the features are " + pages::FeatureNames();
}

std::string AddressRangeError(std::string_view text) {
    // Only the parse's error text is used and the range itself is dropped, because trustedProxies
    // holds strings. The message is passed on as it comes, without Quote.
    return server::ParseAddressRange(text).error;
}

// Turns the optional problem into the convention of the other checks: no problem becomes an empty
// string, and a problem is prefixed with the quoted value it concerns.
std::string ReportAddressError(std::string_view text) {
    const std::optional<std::string> problem = server::ReportAddressProblem(text);
    return problem ? Quote(text) + ": " + *problem : std::string();
}

#if BLOCKPAGE_TLS
// Checks in two steps: the form of the rule first, then whether its feature exists. For
// "FEATURE:7,9" ParseWarnRule has to accept the whole text before the name ahead of the colon is
// looked up, so a malformed rule gets the parser's message and a well-formed one with an unknown
// name gets the list of features.
std::string WarnError(std::string_view text) {
    std::string error;
    const std::optional<server::passes::WarnRule> rule = server::passes::ParseWarnRule(text, error);
    if (!rule) return error;
    return SinkholeError(rule->feature);
}
#else
// Keeps the warn row compiling where BLOCKPAGE_TLS is off, since the rule parser's header is
// included only with it. Every text is accepted here, so this check reports nothing about the
// option in such a build.
std::string WarnError(std::string_view) {
    return {};
}
#endif

// The help of the HTTPS options, and what the Windows build (made without OpenSSL) says instead.
#if BLOCKPAGE_TLS
#define BLOCKPAGE_TLS_HELP(text) text
#else
// The argument is dropped, so the row stays in the table and only its help changes. In both
// variants the argument must remain one macro argument: adjacent string literals are fine, and
// commas inside them too, but a bare comma between literals would not compile.
#define BLOCKPAGE_TLS_HELP(text) "Not in this build: the Windows build has no HTTPS"
#endif
// Warn pages and their passes, which OpenSSL signs.
#if BLOCKPAGE_TLS
#define BLOCKPAGE_PASSES_HELP(text) text
#else
// Also wraps the rows for access requests and the webhook, so in a build without TLS their help
// shows this same sentence.
#define BLOCKPAGE_PASSES_HELP(text) "Not in this build: the Windows build has no warn pages"
#endif

// A row whose change takes a restart: a reload keeps the running value and says so.
Row Restart(Row row) {
    // Field and PathField make the row and this marks it afterwards, so any row can be wrapped
    // whatever its type or rules. Taking and returning the row by value lets the call sit directly
    // in the table's initializer list.
    row.restart = true;
    return row;
}

// Each row ties an option name to a member of ServeOptions through a pointer to member; for the
// HostChoice values a second pointer leads one level deeper. A new option needs a member, whose
// initializer is its default, and a row here, wrapped in Restart unless a running server can take
// the new value on reload. The rules see one value at a time, so dependencies between options,
// such as cert with key, appear here only in the help texts. For branding, Restart concerns the
// path; the file's contents are read again on reload.
std::vector<Row> MakeTable() {
    using S = ServeOptions;
    using ops::Field;
    using ops::PathField;
    // A reload changes the pages' status, language and sinkhole; the listeners, the threads and their limits, the
    // module and the session it was set up with stay until a restart.
    return {
        Restart(Field<S, &S::listen>(
            "listen",
            "ADDR:PORT to listen on, IPv4 or [IPv6]; repeatable; port 0 picks a free port (default: "
            "127.0.0.1:8080, unless systemd handed sockets over). The first lines printed are "
            "'listening on http://ADDR:PORT/'",
            {.text = ListenError})),
        Restart(Field<S, &S::tlsListen>("tls-listen",
                                        BLOCKPAGE_TLS_HELP("ADDR:PORT to serve HTTPS on (TLS 1.2 and 1.3); repeatable. "
                                                           "Printed as 'listening on https://ADDR:PORT/'. Needs "
                                                           "cert and key, or ca-cert and ca-key"),
                                        {.text = ListenError})),
        Restart(Field<S, &S::proxyTlsListen>(
            "proxy-tls-listen",
            BLOCKPAGE_TLS_HELP("ADDR:PORT of HTTPS behind a TCP proxy that starts each connection with a PROXY "
                               "protocol version 2 header (haproxy's mode tcp with send-proxy-v2), the client's TLS "
                               "passing through it; repeatable. Printed as 'listening on https://ADDR:PORT/ (PROXY "
                               "protocol)'"),
            {.text = ListenError})),
        Restart(PathField<S, &S::certificate>(
            "cert", BLOCKPAGE_TLS_HELP("PEM file of the HTTPS certificate for the server's own name, then its issuers"),
            {.notEmpty = true})),
        Restart(PathField<S, &S::key>(
            "key", BLOCKPAGE_TLS_HELP("PEM file of cert's private key (not readable by others)"), {.notEmpty = true})),
        Restart(PathField<S, &S::caCertificate>(
            "ca-cert",
            BLOCKPAGE_TLS_HELP("PEM file of your CA: each HTTPS client gets a certificate for the name it asks for, "
                               "signed by it during the handshake; the CA is served at /blockpage-ca.crt"),
            {.notEmpty = true})),
        Restart(PathField<S, &S::caKey>(
            "ca-key", BLOCKPAGE_TLS_HELP("PEM file of the CA's private key, for its owner alone (mode 0600)"),
            {.notEmpty = true})),
        Restart(Field<S, &S::icapListen>(
            "icap-listen",
            "ADDR:PORT of the ICAP service (RFC 3507 REQMOD; icap://ADDR:PORT/FEATURE?verdict parameters); "
            "repeatable. Its lines are 'listening on icap://ADDR:PORT/'",
            {.text = ListenError})),
        Restart(Field<S, &S::icapsListen>(
            "icaps-listen",
            BLOCKPAGE_TLS_HELP("ADDR:PORT of the ICAP service over TLS (Squid's icaps://), with the TLS listeners' "
                               "certificate; repeatable. Its lines are 'listening on icaps://ADDR:PORT/'"),
            {.text = ListenError})),
        Restart(Field<S, &S::threads>("threads", "Threads that serve requests", {.min = 1, .max = 256})),
        Field<S, &S::defaultLanguage>(
            "default-lang", "Language when neither lang= nor Accept-Language names one with a translation folder"),
        Field<S, &S::sinkhole>("sinkhole",
                               "Answer every other path of every host name as a block of this FEATURE, with the "
                               "address rebuilt from the Host header (for DNS sinkholes)",
                               {.text = SinkholeError}),
        Field<S, &S::status>("status", "HTTP status of pages (451, or 200 for sinkholes)",
                             {.min = 200, .max = 599, .range = "an HTTP status 200-599"}),
        Restart(Field<S, &S::quiet>("quiet", "No access log")),
        Restart(PathField<S, &S::logFile>(
            "log-file", "The access log's FILE (appended to) instead of standard output; SIGUSR1 reopens it",
            {.notEmpty = true})),
        Restart(Field<S, &S::logFormat>(
            "log-format",
            "The access log's lines: plain, combined (Apache's and nginx's), vhost_combined (Apache's: the host "
            "first) or json (an object a line)",
            {.choices = server::kLogFormatNames})),
        Restart(Field<S, &S::proxyListen>("proxy-listen",
                                          "ADDR:PORT to listen on for a proxy that starts each connection with a "
                                          "PROXY protocol version 2 header (haproxy's send-proxy-v2); repeatable",
                                          {.text = ListenError})),
        Restart(Field<S, &S::trustedProxies>("trusted-proxy",
                                             "CIDR (or one address) of proxies whose X-Forwarded-For or PROXY header, "
                                             "or ICAP X-Client-IP and X-Client-Username, name the client and user "
                                             "the pages and the log see; repeatable",
                                             {.text = AddressRangeError})),
        Restart(Field<S, &S::icapUserEncoding>(
            "icap-user-encoding",
            "How a trusted ICAP client sends X-Client-Username: plain (Squid's default) or base64 (Squid's "
            "icap_client_username_encode on)",
            {.choices = server::kUserEncodingNames})),
        Restart(Field<S, &S::falsePositiveUrl>(
            "false-positive-url",
            "The false-alarm report address of every page that has one, {url} in it standing for the blocked "
            "address, percent-encoded; a request's own false-positive-url= wins, and this wins over the branding "
            "file's report",
            {.text = ReportAddressError})),
        Restart(PathField<S, &S::branding>(
            "branding",
            "The branding FILE (TOML): product, strap, contact, report and logo at the top level, a table per "
            "language folder ([de], [ar]) for the values that differ there. product fills $PRODUCT, $PRODNAME1 "
            "and $PRODNAME2 of every page, strap the line above the title; the logo (PNG, JPEG, GIF, WebP or SVG, "
            "256 KB at most) is served at /.blockpage/logo under any host. Its contents and the logo are read again "
            "on reload; a file with a fault keeps the last good branding",
            {.notEmpty = true})),
        Restart(Field<S, &S::metricsListen>("metrics-listen",
                                            "ADDR:PORT of a listener for /metrics (Prometheus) and /livez, /readyz, "
                                            "/healthz; off by default, for the operator's network only",
                                            {.text = ListenError})),
        Restart(Field<S, &S::maxConnections>("max-connections",
                                             "Open connections at most; more wait in the listen queue",
                                             {.min = 1, .range = "at least 1"})),
        Restart(Field<S, &S::connectionsPerAddress>(
            "max-connections-per-address",
            "Open connections one client address (after PROXY) may hold, of max-connections; more are closed at "
            "once. Trusted proxies' own connections and ICAP's are not counted; 0: a tenth of max-connections, at "
            "least 64")),
        Restart(Field<S, &S::handshakesPerAddress>(
            "max-handshakes-per-address",
            BLOCKPAGE_TLS_HELP("TLS handshakes one client address (after PROXY) may have in flight; more are closed "
                               "at once"),
            {.min = 1, .range = "at least 1"})),
        Restart(Field<S, &S::reusePort>("reuse-port",
                                        "Each thread listens on a socket of its own (a SO_REUSEPORT group the "
                                        "system spreads connections over) instead of all accepting on one")),
        Restart(Field<S, &S::headerTimeout>("header-timeout", "Seconds a client has to send its headers",
                                            {.min = 1, .range = "at least 1 second"})),
        Restart(Field<S, &S::idleTimeout>("idle-timeout",
                                          "Seconds a keep-alive connection may wait for its next request",
                                          {.min = 1, .range = "at least 1 second"})),
        Restart(Field<S, &S::warn>(
            "warn",
            BLOCKPAGE_PASSES_HELP("FEATURE[:CATEGORY-ID,...]: its verdicts (or those whose categories are all listed) "
                                  "get a warn page with Continue instead of a block; repeatable; needs pass-key. A "
                                  "request's action=warn is honoured only here"),
            {.text = WarnError})),
        Restart(PathField<S, &S::passKey>(
            "pass-key",
            BLOCKPAGE_PASSES_HELP("The key FILE that signs the passes of warn pages (blockpage pass-key create "
                                  "--out FILE; mode 0600): every instance and helper given it honours the others' "
                                  "passes"),
            {.notEmpty = true})),
        Restart(PathField<S, &S::passKeyPrevious>(
            "pass-key-previous",
            BLOCKPAGE_PASSES_HELP("The key FILE pass-key replaced: its passes are still honoured, so that keys "
                                  "rotate with no pass lost"),
            {.notEmpty = true})),
        Restart(Field<S, &S::passLifetime>("pass-lifetime",
                                           BLOCKPAGE_PASSES_HELP("Seconds a pass lets its client through to its host"),
                                           {.min = 60, .max = 86400, .range = "60-86400 seconds"})),
        Restart(Field<S, &S::requestsStore>(
            "requests-store",
            BLOCKPAGE_PASSES_HELP("Where access requests are kept: sqlite:PATH (one server) or postgresql://HOST/DB "
                                  "(several behind a balancer); given, pages offer the request form and approvals "
                                  "(blockpage requests approve) let their clients through"),
            {.notEmpty = true})),
        Restart(Field<S, &S::webhookUrl>(
            "webhook-url",
            BLOCKPAGE_PASSES_HELP("An http:// or https:// URL each new access request is POSTed to as JSON, signed "
                                  "(X-Blockpage-Signature), retried while it fails; needs requests-store and "
                                  "webhook-key"),
            {.notEmpty = true})),
        Restart(PathField<S, &S::webhookKey>(
            "webhook-key",
            BLOCKPAGE_PASSES_HELP("The key FILE that signs the webhook's deliveries (blockpage pass-key create --out "
                                  "FILE; mode 0600), which the receiver checks"),
            {.notEmpty = true})),
        Restart(PathField<S, &S::host, &HostChoice::templates>("templates", kTemplatesHelp, {.notEmpty = true})),
        Restart(
            PathField<S, &S::host, &HostChoice::translations>("translations", kTranslationsHelp, {.notEmpty = true})),
        Restart(PathField<S, &S::host, &HostChoice::module>("module", kModuleHelp, {.notEmpty = true})),
        Restart(Field<S, &S::host, &HostChoice::productType>("product-type", kProductTypeHelp)),
        Restart(Field<S, &S::host, &HostChoice::trace>("trace", kTraceHelp)),
    };
}

} // namespace

// The span points into a vector that is built on the first call and lives until the program ends,
// so callers may keep it. Later calls return the same rows.
std::span<const ops::Option<ServeOptions>> ServeOptionTable() {
    // Initialization of a local static is thread-safe, and because the vector is const its rows
    // never move under a span already handed out.
    static const std::vector<Row> table = MakeTable();
    return table;
}

// Discards the message, so a caller that has to explain a refusal asks ListenError with the same
// text. Both run Parse, hence this returns nullopt exactly when ListenError returns a message.
std::optional<tcp::endpoint> ListenEndpoint(std::string_view text) {
    std::string error;
    return Parse(text, error);
}

std::string ListenError(std::string_view text) {
    std::string error;
    // The endpoint is not needed here. Parse writes to error on each of its failing paths and on
    // no other, so an empty string afterwards means the text was accepted.
    Parse(text, error);
    return error;
}

} // namespace blockpage::tool
