// The access log's line formats: plain (the server's own), combined (the Apache and nginx format that log tools
// read), vhost_combined (Apache's: the host and port first, then a combined line) and json (one object per line).
// Each line ends with a line feed and is bounded whatever the request held.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

enum class LogFormat { kPlain, kCombined, kVhostCombined, kJson };
// The formats' names, in the enumeration's order.
inline constexpr std::array<std::string_view, 4> kLogFormatNames{"plain", "combined", "vhost_combined", "json"};

// A name of kLogFormatNames; nullopt for any other.
std::optional<LogFormat> ParseLogFormat(std::string_view name) noexcept;
// The names, comma-separated, for a message that lists them.
std::string LogFormatNames();

struct LogRecord {
    std::chrono::system_clock::time_point time;
    std::string_view client;      // "192.0.2.7", "2001:db8::7": the peer, or the client a trusted proxy named
    std::uint16_t clientPort = 0; // 0 when unknown (a client named in X-Forwarded-For or X-Client-IP)
    std::string_view user;        // the user a trusted proxy named (ICAP X-Client-Username); empty for none
    // The host the request was for: its Host field (the encapsulated request's on ICAP), else the TLS server
    // name; empty for none. With a port only where the request named one.
    std::string_view host;
    bool tls = false; // the request came over TLS (or an ICAP request's blocked address is https): port 443
    std::string_view method;
    std::string_view target;
    unsigned version = 11; // 10 for HTTP/1.0, 11 for HTTP/1.1
    unsigned status = 0;
    std::string_view kind;     // page, image, movie, empty, json, health, error
    std::string_view language; // empty for none
    std::size_t bytes = 0;     // of the body
    std::int64_t microseconds = 0;
    std::string_view referrer;  // empty when the request had none
    std::string_view userAgent; // empty when the request had none
    // The reference id of the page answered, by which its reader can name it later; empty for none.
    std::string_view reference;
    // An ICAP answer's line: its ICAP method (REQMOD, OPTIONS, ICAP for a refusal) in method, the encapsulated
    // request's target (or a refusal's reason) in target, the HTTP answer's status, and the service named
    // ("web-site-control"; empty when a refusal came before it was read).
    bool icap = false;
    std::string_view service;
};

// Appends the record's line to out.
void AppendLogLine(std::string& out, LogFormat format, const LogRecord& record);

} // namespace blockpage::server
