// blockpage serve's options as one table (server/ops/option_table.h): each row is --NAME on the command line and
// NAME in the configuration file, so that an option added here is a key of the file too.
#pragma once

#include "command_options.h"

#include "server/ops/option_table.h"

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::tool {

struct ServeOptions {
    HostChoice host;
    std::vector<std::string> listen;    // ADDR:PORT each; default 127.0.0.1:8080 (without other listeners or sockets)
    std::vector<std::string> tlsListen; // ADDR:PORT each, HTTPS
    std::vector<std::string> proxyTlsListen; // ADDR:PORT each, a PROXY v2 header then HTTPS
    std::string certificate;                 // --cert: a chain for the server's own name, with --key
    std::string key;
    std::string caCertificate; // --ca-cert: certificates minted for the names asked for, with --ca-key
    std::string caKey;
    std::vector<std::string> icapListen;  // ADDR:PORT each, for the ICAP service
    std::vector<std::string> icapsListen; // ADDR:PORT each, ICAP over TLS
    unsigned threads = 2;
    std::string defaultLanguage = "en";
    std::optional<std::string> sinkhole;     // a feature name: every other path is a block of it
    unsigned status = 403;                   // of pages
    bool quiet = false;                      // no access log
    std::optional<std::string> logFile;      // the access log's file instead of standard output
    std::string logFormat = "plain";         // a name of kLogFormatNames
    std::vector<std::string> proxyListen;    // ADDR:PORT each, whose connections start with a PROXY v2 header
    std::vector<std::string> trustedProxies; // CIDR each
    std::string icapUserEncoding = "plain";  // a name of kUserEncodingNames
    std::optional<std::string> falsePositiveUrl;
    std::string branding; // the branding file (product name, strap line, contact, report address, logo)
    std::optional<std::string> metricsListen; // ADDR:PORT
    unsigned maxConnections = 10000;
    unsigned connectionsPerAddress = 0; // of maxConnections; 0: a tenth of it
    unsigned handshakesPerAddress = 64;
    bool reusePort = false;
    unsigned headerTimeout = 10;   // seconds to send a request's headers
    unsigned idleTimeout = 30;     // seconds a keep-alive connection may wait for its next request
    std::vector<std::string> warn; // FEATURE[:CATEGORY-ID,...] each: verdicts that warn instead of blocking
    std::string passKey;           // the key that signs passes (blockpage pass-key create)
    std::string passKeyPrevious;   // the key before it, whose passes are still honoured
    std::string requestsStore;     // sqlite:PATH or postgresql://...: where access requests are kept; empty: no form
    std::string webhookUrl;        // where each access request is sent on; empty for nowhere
    std::string webhookKey;        // the key that signs the webhook's deliveries (blockpage pass-key create)
    unsigned passLifetime = 900;   // seconds a pass lets its client through
};

// The rows, in the order help lists them.
std::span<const ops::Option<ServeOptions>> ServeOptionTable();

// The endpoint of "127.0.0.1:8080", "[::1]:0" or "localhost:80"; nullopt for text ListenError refuses.
std::optional<boost::asio::ip::tcp::endpoint> ListenEndpoint(std::string_view text);
// Why text is no ADDR:PORT ("'x': expected ADDR:PORT, ..."), empty when it is one.
std::string ListenError(std::string_view text);

} // namespace blockpage::tool
