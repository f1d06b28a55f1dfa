// What the ICAP service writes (RFC 3507): its OPTIONS answer, a REQMOD answer that carries an HTTP response in
// place of the request, and the ICAP error answers.
#pragma once

#include "server/icap/icap_request.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace blockpage::server::icap {

// What OPTIONS tells a client of a service.
struct ServiceFacts {
    std::string_view service; // a feature's name
    std::string_view istag;   // quoted, as from MakeIstag
    std::size_t maxConnections = 0;
    unsigned optionsTtl = 3600; // seconds a client may keep these facts
};

// The ISTag of a generation of templates and translations: it changes when they are reloaded, so that a client
// drops what it cached of the service's answers.
std::string MakeIstag(unsigned long long generation);

void WriteOptionsAnswer(std::string& out, const ServiceFacts& facts);

// Replaces out with a refusal's ICAP answer, "Connection: close" when the connection closes after it.
void WriteRefusal(std::string& out, const Refusal& refusal, std::string_view istag);

// Replaces out with a 200 answer to a REQMOD that carries an HTTP response: the ICAP head, httpHead (the
// response's status line and fields, blank line included) and the size line of the chunk that holds the body
// (a body of 0 bytes is a null-body: nothing follows). The body follows out, then kBodyEnd.
void WriteReqmodAnswer(std::string& out, std::string_view istag, std::string_view httpHead, std::size_t bodySize);
inline constexpr std::string_view kBodyEnd = "\r\n0\r\n\r\n";

// Replaces out with a 204 answer to a REQMOD: the request goes on unchanged.
void WriteNoModification(std::string& out, std::string_view istag);

// "Bad Request", "ICAP Service Not Found", ...: the reason phrase of an ICAP status.
std::string_view ReasonPhrase(unsigned status) noexcept;

} // namespace blockpage::server::icap
