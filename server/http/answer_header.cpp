#include "server/http/answer_header.h"

#include <ostream> // before Beast's status header, which uses std::ostream without including it

#include <boost/beast/http/status.hpp>

#include <charconv>
#include <string_view>

namespace blockpage::server {

namespace {

// The fields that depend on nothing, in the order they are written.
constexpr std::string_view kFixedFields = "Cache-Control: no-store\r\n"
                                          "X-Content-Type-Options: nosniff\r\n"
                                          "Referrer-Policy: no-referrer\r\n"
                                          "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                                          "img-src data:; base-uri 'none'; form-action 'none'\r\n"
                                          "Vary: Accept-Language, Accept, Sec-Fetch-Dest\r\n";

void AppendNumber(std::string& out, unsigned long long number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

void WriteAnswerHeader(std::string& out, const Answer& answer, unsigned version, bool keepAlive) {
    const bool http10 = version == 10;
    out.assign(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    AppendNumber(out, answer.status);
    out.push_back(' ');
    // The reason phrase of the status ("<unknown-status>" for a code without one), as Beast names it.
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(answer.status));
    out.append(reason.data(), reason.size());
    out.append("\r\nContent-Type: ");
    out.append(answer.contentType);
    out.append("\r\n");
    out.append(kFixedFields);
    if (!answer.language.empty()) out.append("Content-Language: ").append(answer.language).append("\r\n");
    if (answer.allowHeader) out.append("Allow: GET, HEAD\r\n");
    out.append("Content-Length: ");
    AppendNumber(out, answer.body.size());
    out.append("\r\n");
    if (http10 && keepAlive) out.append("Connection: keep-alive\r\n");
    if (!http10 && !keepAlive) out.append("Connection: close\r\n");
    out.append("\r\n");
}

} // namespace blockpage::server
