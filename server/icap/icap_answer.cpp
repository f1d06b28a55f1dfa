#include "server/icap/icap_answer.h"

#include "server/ops/number_text.h"

namespace blockpage::server::icap {

namespace {

void AppendStatusLine(std::string& out, unsigned status) {
    // Assigns where the other helpers append: called later in an answer, it would wipe the lines
    // before it.
    out.assign("ICAP/1.0 ");
    AppendNumber(out, status);
    out.push_back(' ');
    out.append(ReasonPhrase(status));
    out.append("\r\n");
}

void AppendIstag(std::string& out, std::string_view istag) {
    out.append("ISTag: ").append(istag).append("\r\n");
}

} // namespace

std::string_view ReasonPhrase(unsigned status) noexcept {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "ICAP Service Not Found";
    case 405:
        return "Method Not Allowed For Service";
    case 408:
        return "Request Timeout";
    case 413:
        return "Request Entity Too Large";
    case 500:
        return "Server Error";
    case 501:
        return "Method Not Implemented";
    case 503:
        return "Service Overloaded";
    case 505:
        return "ICAP Version Not Supported";
    default:
        return "Unknown";
    }
}

std::string MakeIstag(unsigned long long generation) {
    // The quotes are part of the tag: generation 7 gives "blockpage-7" with them, and AppendIstag
    // adds none.
    std::string tag = "\"blockpage-";
    AppendNumber(tag, generation);
    tag.push_back('"');
    return tag;
}

void WriteOptionsAnswer(std::string& out, const ServiceFacts& facts) {
    AppendStatusLine(out, 200);
    out.append("Methods: REQMOD\r\nService: blockpage ").append(facts.service).append("\r\n");
    AppendIstag(out, facts.istag);
    out.append("Max-Connections: ");
    AppendNumber(out, facts.maxConnections);
    out.append("\r\nOptions-TTL: ");
    AppendNumber(out, facts.optionsTtl);
    // The answer never depends on a request's body: a client sends none of it before it hears from the service.
    out.append("\r\nAllow: 204\r\nPreview: 0\r\nTransfer-Preview: *\r\nEncapsulated: null-body=0\r\n\r\n");
}

void WriteRefusal(std::string& out, const Refusal& refusal, std::string_view istag) {
    AppendStatusLine(out, refusal.status);
    AppendIstag(out, istag);
    if (refusal.close) out.append("Connection: close\r\n");
    out.append("Encapsulated: null-body=0\r\n\r\n");
}

void WriteNoModification(std::string& out, std::string_view istag) {
    AppendStatusLine(out, 204);
    AppendIstag(out, istag);
    out.append("Encapsulated: null-body=0\r\n\r\n");
}

void WriteReqmodAnswer(std::string& out, std::string_view istag, std::string_view httpHead, std::size_t bodySize) {
    AppendStatusLine(out, 200);
    AppendIstag(out, istag);
    out.append(bodySize ? "Encapsulated: res-hdr=0, res-body=" : "Encapsulated: res-hdr=0, null-body=");
    // The HTTP head starts at offset 0, so its size is where the body begins: a head of 120 bytes
    // gives "res-body=120".
    AppendNumber(out, httpHead.size());
    out.append("\r\n\r\n").append(httpHead);
    if (bodySize) {
        // Chunk sizes are hexadecimal: 300 bytes are written as "12c". An empty body skips this,
        // as a null-body has no chunks.
        AppendNumber(out, bodySize, 16);
        out.append("\r\n");
    }
}

} // namespace blockpage::server::icap
