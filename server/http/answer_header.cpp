#include "server/http/answer_header.h"

#include "server/ops/number_text.h"

#include <ostream> // before Beast's status header, which uses std::ostream without including it

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace blockpage::server {

namespace {

// The fields every answer carries, in the order they are written: Cache-Control (unless the answer gives its own),
// then these, the policy between them.
constexpr std::string_view kDefaultCacheControl = "no-store";
constexpr std::string_view kFixedFields = "X-Content-Type-Options: nosniff\r\n";
// No referrer leaves a page, but a page's form sends its Origin to its own host: with no-referrer a browser sends
// "Origin: null", and over plain HTTP no Sec-Fetch-Site, so the server could not tell its own page's post from
// another site's.
constexpr std::string_view kNoReferrer = "Referrer-Policy: no-referrer\r\n";
constexpr std::string_view kSameOriginReferrer = "Referrer-Policy: same-origin\r\n";
constexpr std::string_view kPolicyStart = "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                                          "img-src data:";
constexpr std::string_view kPolicySelfImages = " 'self'";
constexpr std::string_view kPolicyForms = "; base-uri 'none'; form-action ";
constexpr std::string_view kUnsafeType = "application/octet-stream";
constexpr std::string_view kVary = "Vary: Accept-Language, Accept, Sec-Fetch-Dest\r\n";

// The value of the answer's own Cache-Control when it is safe, else the default.
std::string_view CacheControl(const Answer& answer) noexcept {
    for (const AnswerField& field : answer.fields) {
        if (field.name == "Cache-Control" && IsSafeAnswerField(field.name, field.value)) return field.value;
    }
    return kDefaultCacheControl;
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
    // The type and the language come from the module and its files: one that could end the field is not written.
    out.append("\r\nContent-Type: ");
    out.append(IsSafeFieldValue(answer.contentType) ? std::string_view(answer.contentType) : kUnsafeType);
    out.append("\r\n");
    out.append("Cache-Control: ").append(CacheControl(answer)).append("\r\n");
    out.append(kFixedFields);
    out.append(answer.policy == PagePolicy::kSelfForms ? kSameOriginReferrer : kNoReferrer);
    out.append(kPolicyStart);
    if (answer.selfImages) out.append(kPolicySelfImages);
    out.append(kPolicyForms).append(answer.policy == PagePolicy::kSelfForms ? "'self'" : "'none'").append("\r\n");
    out.append(kVary);
    if (IsSafeFieldValue(answer.language)) out.append("Content-Language: ").append(answer.language).append("\r\n");
    if (answer.allowHeader) out.append("Allow: GET, HEAD\r\n");
    // The answer's own fields, each only when safe to write (a list filled past AddAnswerField is checked too).
    std::size_t written = 0;
    for (const AnswerField& field : answer.fields) {
        if (field.name == "Cache-Control" || (field.name == "Allow" && answer.allowHeader) ||
            written == kAnswerFieldCountLimit || !IsSafeAnswerField(field.name, field.value))
            continue;
        out.append(field.name).append(": ").append(field.value).append("\r\n");
        ++written;
    }
    out.append("Content-Length: ");
    AppendNumber(out, answer.body.size());
    out.append("\r\n");
    if (http10 && keepAlive) out.append("Connection: keep-alive\r\n");
    if (!http10 && !keepAlive) out.append("Connection: close\r\n");
    out.append("\r\n");
}

} // namespace blockpage::server
