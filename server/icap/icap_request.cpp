#include "server/icap/icap_request.h"

#include "pages/ascii_text.h"
#include "server/http/host_value.h"
#include "server/ops/hex_digit.h"
#include "server/request_answer.h"

#include <charconv>
#include <optional>
#include <vector>

namespace blockpage::server::icap {

namespace {

using pages::LowerAscii;
using pages::TrimBlanks;

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// A field name is a token (RFC 9110): visible characters but separators.
bool IsToken(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// A field value holds no control character but tab (a CR or LF alone would split it for another reader).
bool IsFieldValue(std::string_view text) noexcept {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    return true;
}

struct Field {
    std::string_view name;
    std::string_view value;
};

// Splits a head (its lines, the blank line excluded) into its first line and fields; nullopt for a line that is no
// field (continuation lines are obsolete and refused, as the HTTP side's parser does).
std::optional<std::vector<Field>> SplitFields(std::string_view lines, std::string_view& first) {
    const std::size_t end = lines.find(kCrlf);
    first = lines.substr(0, end);
    std::vector<Field> fields;
    if (end == std::string_view::npos) return fields;
    lines.remove_prefix(end + kCrlf.size());
    while (!lines.empty()) {
        const std::size_t lineEnd = lines.find(kCrlf);
        const std::string_view line = lines.substr(0, lineEnd);
        lines = lineEnd == std::string_view::npos ? std::string_view() : lines.substr(lineEnd + kCrlf.size());
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (!IsFieldValue(value)) return std::nullopt;
        fields.push_back({line.substr(0, colon), value});
    }
    return fields;
}

bool ParseDecimal(std::string_view text, std::size_t& value) noexcept {
    if (text.empty() || text.size() > 9) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The sections of Encapsulated: "req-hdr=0, req-body=412". What a REQMOD or OPTIONS may carry: a request head
// and then one body entity, or only a body entity.
struct Sections {
    std::size_t headSize = 0; // bytes of the header sections, before the body entity
    bool hasHead = false;     // a req-hdr
    bool hasBody = false;     // req-body or opt-body; null-body says there is none
    bool responseParts = false;
};

std::optional<Sections> ParseEncapsulated(std::string_view value) {
    Sections sections;
    std::size_t last = 0;
    bool bodySeen = false;
    bool first = true;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view entry = TrimBlanks(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos || bodySeen) return std::nullopt; // a body entity comes last
        const std::string name = LowerAscii(entry.substr(0, equals));
        std::size_t offset = 0;
        if (!ParseDecimal(entry.substr(equals + 1), offset)) return std::nullopt;
        // Offsets start at 0 and grow: each header section has bytes.
        if (first ? offset != 0 : offset <= last) return std::nullopt;
        if (name == "req-hdr") {
            if (!first) return std::nullopt;
            sections.hasHead = true;
        } else if (name == "res-hdr") {
            sections.responseParts = true;
        } else if (name == "req-body" || name == "opt-body" || name == "res-body" || name == "null-body") {
            bodySeen = true;
            sections.hasBody = name != "null-body";
            sections.responseParts = sections.responseParts || name == "res-body";
            sections.headSize = offset;
        } else {
            return std::nullopt;
        }
        last = offset;
        first = false;
    }
    if (!bodySeen) return std::nullopt;
    return sections;
}

// "icap://host[:port]/service[?query]", "icaps://..." over TLS (or its origin form "/service?query").
bool SplitUri(std::string_view uri, std::string& service, std::string& query) {
    for (const std::string_view scheme : {std::string_view("icap://"), std::string_view("icaps://")}) {
        if (uri.size() > scheme.size() && EqualsNoCase(uri.substr(0, scheme.size()), scheme)) {
            const std::size_t slash = uri.find('/', scheme.size());
            uri = slash == std::string_view::npos ? std::string_view("/") : uri.substr(slash);
            break;
        }
    }
    if (uri.empty() || uri.front() != '/') return false;
    const std::size_t question = uri.find('?');
    service = uri.substr(1, question == std::string_view::npos ? std::string_view::npos : question - 1);
    query = question == std::string_view::npos ? std::string_view() : uri.substr(question + 1);
    return true;
}

// Whether bytes without a CRLF in them hold more than a line of kChunkLineLimit bytes: its CRLF would have been
// among them (a line whose CR has come and its LF not yet is still waited for).
bool LineTooLong(std::size_t bytes) noexcept {
    return bytes >= kChunkLineLimit + kCrlf.size();
}

} // namespace

void RequestReader::Reset() {
    phase_ = Phase::kHead;
    request_ = Request();
    refusal_ = Refusal();
    scanned_ = sectionSize_ = chunkLeft_ = bodyBytes_ = chunks_ = 0;
    refusePending_ = preview_ = keepBody_ = continuing_ = false;
    result_ = Status::kMore;
}

RequestReader::Status RequestReader::Refuse(unsigned status, std::string_view text, bool close) {
    refusal_ = {status, text, close};
    phase_ = Phase::kDone;
    return result_ = Status::kRefused;
}

RequestReader::Status RequestReader::Finish() {
    phase_ = Phase::kDone;
    if (refusePending_) refusal_ = pending_;
    return result_ = refusePending_ ? Status::kRefused : Status::kRequest;
}

RequestReader::Status RequestReader::Read(std::string_view data, std::size_t& consumed) {
    consumed = 0;
    for (;;) {
        const std::string_view rest = data.substr(consumed);
        std::size_t used = 0;
        Status status = Status::kMore;
        switch (phase_) {
        case Phase::kHead:
            status = ReadHead(rest, used);
            break;
        case Phase::kHttpHead:
        case Phase::kSkipHead:
            status = ReadHttpHead(rest, used);
            break;
        case Phase::kChunkSize:
            status = ReadChunkSize(rest, used);
            break;
        case Phase::kChunkData:
            used = std::min(rest.size(), chunkLeft_);
            if (keepBody_) request_.formBody.append(rest.substr(0, used));
            chunkLeft_ -= used;
            if (chunkLeft_ == 0) phase_ = Phase::kChunkEnd;
            break;
        case Phase::kChunkEnd:
            if (rest.size() >= kCrlf.size()) {
                if (rest.substr(0, kCrlf.size()) != kCrlf) return Refuse(400, "a chunk does not end with CRLF");
                used = kCrlf.size();
                phase_ = Phase::kChunkSize;
            }
            break;
        case Phase::kTrailer: {
            // Trailer lines after the last chunk, each bounded, up to the blank line.
            const std::size_t end = rest.find(kCrlf);
            if (end == std::string_view::npos ? LineTooLong(rest.size()) : end > kChunkLineLimit)
                return Refuse(400, "a trailer line is too long");
            if (end == std::string_view::npos) break;
            used = end + kCrlf.size();
            if (end == 0 && continuing_) {
                // The preview is over and the form is wanted: the rest of the body follows the 100 Continue.
                continuing_ = false;
                preview_ = false;
                phase_ = Phase::kChunkSize;
                status = Status::kContinue;
            } else if (end == 0) {
                status = Finish();
            }
            break;
        }
        case Phase::kDone:
            return result_;
        }
        consumed += used;
        if (status != Status::kMore) return status;
        if (used == 0) return Status::kMore;
    }
}

RequestReader::Status RequestReader::ReadHead(std::string_view data, std::size_t& used) {
    // Search only what is new (three bytes back, for a blank line split between reads).
    const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    const std::size_t end = data.find(kBlankLine, from);
    if (end == std::string_view::npos) {
        scanned_ = data.size();
        if (data.size() > kHeadLimit) return Refuse(400, "ICAP head too long");
        return Status::kMore;
    }
    if (end + kBlankLine.size() > kHeadLimit) return Refuse(400, "ICAP head too long");
    used = end + kBlankLine.size();
    std::string_view line;
    const auto fields = SplitFields(data.substr(0, end), line);
    // METHOD SP URI SP ICAP/1.0
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos || space1 == 0 ||
        space2 == space1 + 1)
        return Refuse(400, "malformed ICAP request line");
    const std::string_view methodText = line.substr(0, space1);
    const std::string_view uri = line.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = line.substr(space2 + 1);
    if (version.substr(0, 5) != "ICAP/" || !IsToken(methodText)) return Refuse(400, "malformed ICAP request line");
    if (version != "ICAP/1.0") return Refuse(505, "ICAP version not supported");
    if (!fields) return Refuse(400, "malformed ICAP header field");
    if (!SplitUri(uri, request_.service, request_.query)) return Refuse(400, "malformed ICAP URI");

    std::optional<std::string_view> encapsulated;
    for (const Field& field : *fields) {
        if (EqualsNoCase(field.name, "Encapsulated")) {
            if (encapsulated) return Refuse(400, "more than one Encapsulated field");
            encapsulated = field.value;
        } else if (EqualsNoCase(field.name, "Preview")) {
            std::size_t size = 0;
            if (!ParseDecimal(field.value, size)) return Refuse(400, "malformed Preview field");
            preview_ = true;
        } else if (EqualsNoCase(field.name, "X-Client-IP")) {
            if (request_.clientIp.empty()) request_.clientIp.assign(field.value);
        } else if (EqualsNoCase(field.name, "X-Client-Username")) {
            if (request_.clientUsername.empty()) request_.clientUsername.assign(field.value);
        } else if (EqualsNoCase(field.name, "X-Blockpage-Rule")) {
            if (request_.filterRule.empty()) request_.filterRule.assign(field.value);
        } else if (EqualsNoCase(field.name, "X-Blockpage-List")) {
            if (request_.filterList.empty()) request_.filterList.assign(field.value);
        } else if (EqualsNoCase(field.name, "X-Blockpage-Group")) {
            if (request_.filterGroup.empty()) request_.filterGroup.assign(field.value);
        }
    }
    Sections sections;
    if (encapsulated) {
        const auto parsed = ParseEncapsulated(*encapsulated);
        if (!parsed) return Refuse(400, "malformed Encapsulated field");
        sections = *parsed;
    }
    if (sections.headSize > kHttpHeadLimit) return Refuse(400, "encapsulated HTTP head too long");
    request_.hasBody = sections.hasBody;
    sectionSize_ = sections.headSize;

    // A refusal once the message is read: the connection stays when nothing of it is left unread but a head.
    const auto refuseAfter = [&](unsigned status, std::string_view text) {
        if (sections.hasBody) return Refuse(status, text);
        pending_ = {status, text, false};
        refusePending_ = true;
        return Status::kMore;
    };
    Status status = Status::kMore;
    if (methodText == "OPTIONS") {
        request_.method = Method::kOptions;
        if (sections.hasHead) return Refuse(400, "an OPTIONS request encapsulates no HTTP head");
        if (!isService_(request_.service)) status = refuseAfter(404, "ICAP service not found");
    } else if (methodText == "REQMOD") {
        request_.method = Method::kReqmod;
        if (!encapsulated) return Refuse(400, "a REQMOD request without an Encapsulated field");
        if (sections.responseParts) return Refuse(400, "a REQMOD request encapsulates a response");
        if (!sections.hasHead) return Refuse(400, "a REQMOD request without an encapsulated HTTP request head");
        if (!isService_(request_.service)) status = refuseAfter(404, "ICAP service not found");
    } else if (methodText == "RESPMOD") {
        request_.method = Method::kRespmod;
        status = refuseAfter(405, "the service modifies requests only (REQMOD)");
    } else {
        status = refuseAfter(501, "ICAP method not implemented");
    }
    if (status != Status::kMore) return status;
    if (sectionSize_ > 0) {
        phase_ = refusePending_ ? Phase::kSkipHead : Phase::kHttpHead;
        return Status::kMore;
    }
    if (request_.hasBody) {
        phase_ = Phase::kChunkSize;
        return Status::kMore;
    }
    return Finish();
}

RequestReader::Status RequestReader::ReadHttpHead(std::string_view data, std::size_t& used) {
    if (data.size() < sectionSize_) return Status::kMore;
    used = sectionSize_;
    if (phase_ == Phase::kSkipHead) return Finish();
    const std::string_view section = data.substr(0, sectionSize_);
    // The section is exactly one head: it ends with its blank line and holds no other.
    const std::size_t end = section.find(kBlankLine);
    if (end == std::string_view::npos || end + kBlankLine.size() != section.size())
        return Refuse(400, "the Encapsulated offsets do not match the encapsulated HTTP head");
    std::string_view line;
    const auto fields = SplitFields(section.substr(0, end), line);
    if (!fields) return Refuse(400, "malformed encapsulated HTTP header field");
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos || space1 == 0 || space2 == space1 + 1 || !IsToken(line.substr(0, space1)))
        return Refuse(400, "malformed encapsulated HTTP request line");
    const std::string_view version = line.substr(space2 + 1);
    HttpRequestHead& http = request_.http;
    if (version == "HTTP/1.1")
        http.version = 11;
    else if (version == "HTTP/1.0")
        http.version = 10;
    else
        return Refuse(400, "malformed encapsulated HTTP request line");
    http.method = line.substr(0, space1);
    http.target = line.substr(space1 + 1, space2 - space1 - 1);
    for (const Field& field : *fields) {
        std::string* value = EqualsNoCase(field.name, "Host")              ? &http.host
                             : EqualsNoCase(field.name, "Accept")          ? &http.accept
                             : EqualsNoCase(field.name, "Sec-Fetch-Dest")  ? &http.secFetchDest
                             : EqualsNoCase(field.name, "Accept-Language") ? &http.acceptLanguage
                             : EqualsNoCase(field.name, "Origin")          ? &http.origin
                             : EqualsNoCase(field.name, "Sec-Fetch-Site")  ? &http.secFetchSite
                             : EqualsNoCase(field.name, "Content-Type")    ? &http.contentType
                             : EqualsNoCase(field.name, "Referer")         ? &http.referrer
                             : EqualsNoCase(field.name, "User-Agent")      ? &http.userAgent
                                                                           : nullptr;
        // The first of a field given twice counts; the Cookie fields are one list.
        if (value && value->empty()) value->assign(field.value);
        if (EqualsNoCase(field.name, "Cookie")) {
            if (!http.cookie.empty()) http.cookie.append("; ");
            http.cookie.append(field.value);
        }
    }
    // The blocked address is made of the target, or of the Host and an origin-form target: a request that names
    // none, or a Host that is no host[:port], would give a page an address its client made up.
    if (!IsHostValue(http.host)) return Refuse(400, "malformed encapsulated HTTP Host field");
    if (http.method == "CONNECT"     ? http.target.empty() || !IsHostValue(http.target)
        : http.target.front() == '/' ? http.host.empty()
                                     : http.target.find("://") == std::string::npos)
        return Refuse(400, "the encapsulated HTTP request names no address");
    if (request_.hasBody) {
        keepBody_ = http.method == "POST" && IsFormContentType(http.contentType) && wantsBody_ && wantsBody_(http);
        phase_ = Phase::kChunkSize;
        return Status::kMore;
    }
    return Finish();
}

RequestReader::Status RequestReader::ReadChunkSize(std::string_view data, std::size_t& used) {
    const std::size_t end = data.find(kCrlf);
    if (end == std::string_view::npos ? LineTooLong(data.size()) : end > kChunkLineLimit)
        return Refuse(400, "a chunk-size line is too long");
    if (end == std::string_view::npos) return Status::kMore;
    const std::string_view line = data.substr(0, end);
    // Extensions after ';' (RFC 3507's "ieof") change nothing here.
    const std::string_view digits = TrimBlanks(line.substr(0, line.find(';')));
    if (digits.empty()) return Refuse(400, "a chunk size is not hexadecimal");
    std::size_t size = 0;
    for (const char c : digits) {
        const int digit = server::HexDigitValue(c);
        if (digit < 0) return Refuse(400, "a chunk size is not hexadecimal");
        size = size * 16 + static_cast<std::size_t>(digit);
        if (size > kBodyLimit) return Refuse(413, "request body too large");
    }
    used = end + kCrlf.size();
    if (size == 0) {
        // "0; ieof" ends the whole body; a preview's plain "0" ends what the client sends before it hears from
        // the service. The answer does not need the rest (the client sends no more after a final answer) unless
        // the form is kept: then the rest is asked for once the trailer is read.
        const std::string_view extensions = line.substr(std::min(line.find(';'), line.size()));
        continuing_ = keepBody_ && preview_ && extensions.find("ieof") == std::string_view::npos;
        phase_ = Phase::kTrailer;
        return Status::kMore;
    }
    if (++chunks_ > kChunkCountLimit) return Refuse(413, "request body in too many chunks");
    bodyBytes_ += size;
    if (bodyBytes_ > kBodyLimit) return Refuse(413, "request body too large");
    if (keepBody_ && bodyBytes_ > kFormBodyLimit) return Refuse(413, "form body too large");
    chunkLeft_ = size;
    phase_ = Phase::kChunkData;
    return Status::kMore;
}

} // namespace blockpage::server::icap
