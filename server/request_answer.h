// What the server's front end and its responder hand each other: the parts of a request the responder reads, the
// answer it fills, and the responder's interface. The front end (HTTP today) knows no feature, verdict or module;
// the responder knows no socket.
#pragma once

#include "server/request_cookies.h"

#include <oru/basic_string.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server {

// The most bytes of a form's body the front ends read (POST, application/x-www-form-urlencoded): a longer one is
// refused (413) before it is handed on.
inline constexpr std::size_t kFormBodyLimit = 8 * 1024;

// Whether a Content-Type names a form's body: application/x-www-form-urlencoded in any case, parameters (a
// charset) after it allowed.
inline bool IsFormContentType(std::string_view type) noexcept {
    constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    if (type.size() < kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const char c = type[i] >= 'A' && type[i] <= 'Z' ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        if (c != kForm[i]) return false;
    }
    const std::string_view rest = type.substr(kForm.size());
    return rest.empty() || rest.front() == ';' || rest.front() == ' ' || rest.front() == '\t';
}

class AnswerLater;

// What the front end read of a request; the views last until the answer is written.
struct RequestView {
    std::string_view scheme = "http"; // "https" on a TLS listener
    // GET or HEAD; POST only with a form body (below). ICAP hands on GET or HEAD (the block answers any method
    // as its GET would), and the encapsulated request's own method in blockedMethod.
    std::string_view method;
    std::string_view target;
    std::string_view host;
    std::string_view secFetchDest;
    std::string_view accept;
    std::string_view acceptLanguage;
    // The client as the front end names it: the peer's address ("192.0.2.7", "2001:db8::7"), or the client a
    // trusted proxy named (X-Forwarded-For, a PROXY header, ICAP's X-Client-IP); "-" when the peer is not known,
    // and over ICAP when no trusted ICAP client named one (the peer is then a proxy, not the browser).
    std::string_view client;
    // The user a trusted proxy named (ICAP's X-Client-Username, decoded); empty for none.
    std::string_view user;
    // The rule, list and filter group a trusted ICAP client named (X-Blockpage-Rule, X-Blockpage-List,
    // X-Blockpage-Group, as Squid's adaptation_meta sends them); empty for none.
    std::string_view filterRule;
    std::string_view filterList;
    std::string_view filterGroup;
    std::string_view origin;       // Origin, empty when absent
    std::string_view referrer;     // Referer (ICAP: the encapsulated request's), empty when absent
    std::string_view secFetchSite; // Sec-Fetch-Site: "same-origin", "cross-site", ...; empty when absent
    // The server name a TLS client asked for (SNI), empty for none and on a plain listener.
    std::string_view serverName;
    RequestCookies cookies;
    // The body of a POST of application/x-www-form-urlencoded, at most kFormBodyLimit bytes; empty otherwise.
    std::string_view formBody;
    // The blocked address when the front end has it from elsewhere than the target (ICAP: the encapsulated
    // request's); the target then names the route and its other parameters.
    std::string_view blockedUrl;
    // The method of the request blockedUrl is from (ICAP: the encapsulated one), empty when blockedUrl is.
    std::string_view blockedMethod;
    // How a handler answers later, off the I/O threads; empty where the front end cannot wait (every answer is
    // then made at once). See AnswerLater.
    std::function<AnswerLater()> later;
};

// A header field an answer adds to those every answer carries (answer_header.cpp writes them).
struct AnswerField {
    std::string name;
    std::string value;
};

// The names an answer may add, written as given here: what the writer writes itself (Content-Type, Content-Length,
// Connection, the security fields) cannot be doubled. Cache-Control takes the place of the default "no-store".
// Allow is written from allowHeader ("GET, HEAD") unless that is unset.
inline constexpr std::array<std::string_view, 5> kAnswerFieldNames = {"Set-Cookie", "Location", "Cache-Control",
                                                                      "Retry-After", "Allow"};
// What an answer adds at most: a field's value, and the count of its fields.
inline constexpr std::size_t kAnswerFieldValueLimit = 4096;
inline constexpr std::size_t kAnswerFieldCountLimit = 16;

// Whether value may be written as a field's value: not empty, within the limit, and only visible ASCII and inner
// spaces: no CR, LF, tab, NUL or other control byte, no byte above 0x7E, nothing a reader could take for the end
// of the field or of the head.
inline bool IsSafeFieldValue(std::string_view value) noexcept {
    if (value.empty() || value.size() > kAnswerFieldValueLimit) return false;
    if (value.front() == ' ' || value.back() == ' ') return false;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return false;
    }
    return true;
}

// Whether a field an answer adds may be written: its name is one of kAnswerFieldNames (exactly so spelled) and
// its value is safe.
inline bool IsSafeAnswerField(std::string_view name, std::string_view value) noexcept {
    bool known = false;
    for (const std::string_view allowed : kAnswerFieldNames)
        known = known || name == allowed;
    return known && IsSafeFieldValue(value);
}

// The Content-Security-Policy of an answer: pages take no form but those that post to their own origin.
enum class PagePolicy {
    kNoForms,   // form-action 'none': every answer unless it says otherwise
    kSelfForms, // form-action 'self': a page with a form the server answers (under the page's own host)
};

// Filled in place for each request: a server that keeps one answer per request in flight reuses the room of its
// strings, and a page is composed straight into the body.
struct Answer {
    unsigned status = 200;
    std::string contentType;
    oru::string8_t body;
    std::string language;            // Content-Language, empty for none
    std::string_view kind = "error"; // for the access log and the metrics
    std::string_view feature;        // for the metrics: the feature answered for, empty for none; static text
    bool allowHeader = false;        // Allow: GET, HEAD (405)
    // Fields beyond those every answer carries, added through AddAnswerField; the writer leaves out any that is
    // not safe (IsSafeAnswerField), so no byte of a request written into one can end a field.
    std::vector<AnswerField> fields;
    PagePolicy policy = PagePolicy::kNoForms;
    // The page shows an image of its own host (the branding's logo): img-src allows 'self' beside data:.
    bool selfImages = false;
    // The page's reference id (a block page's, and the answer to a request sent from one), for the access log
    // line, so that an administrator given it finds the very request; empty for none.
    std::string reference;
    // The blocked request goes on unchanged (a warn page's pass was good): ICAP answers 204. Set only for a
    // request with a blocked address from its front end (ICAP); status, type and body are then not written.
    bool unmodified = false;
};

// Adds a field to answer; false, and nothing added, when it is not safe to write or the answer has its count.
inline bool AddAnswerField(Answer& answer, std::string_view name, std::string_view value) {
    if (!IsSafeAnswerField(name, value) || answer.fields.size() >= kAnswerFieldCountLimit) return false;
    answer.fields.push_back({std::string(name), std::string(value)});
    return true;
}

// Clears what one answer adds to the fields every answer carries (the room of the list is kept).
inline void ClearAnswerExtras(Answer& answer) noexcept {
    answer.fields.clear();
    answer.reference.clear();
    answer.policy = PagePolicy::kNoForms;
    answer.selfImages = false;
    answer.allowHeader = false;
    answer.unmodified = false;
}

// Makes answer a short plain-text answer (a line end is added where text lacks one).
inline void SetTextAnswer(Answer& answer, unsigned status, std::string_view text) {
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body.assign(text.data(), text.size());
    if (text.empty() || text.back() != '\n') answer.body.push_back('\n');
    answer.language.clear();
    answer.kind = "error";
    answer.feature = {};
    ClearAnswerExtras(answer);
}

// An answer a handler finishes later, off the I/O threads (a durable write answers only once it is done). The
// handler takes one from RequestView::later before Respond returns, leaves the answer alone from then on but
// through this, and calls Finish once the answer is whole, from any thread: the front end then writes it on its
// own thread. Dropped without Finish (the handler's work failed or was stopped), the front end answers 500. The
// front end keeps the request's views, the answer and its connection (even one whose client has gone) until then.
class AnswerLater {
public:
    AnswerLater() = default;
    // resume(finished) is called exactly once: by Finish with true, or on destruction with false.
    explicit AnswerLater(std::function<void(bool finished)> resume) : resume_(std::move(resume)) {}
    AnswerLater(AnswerLater&& other) noexcept : resume_(std::move(other.resume_)) { other.resume_ = nullptr; }
    AnswerLater& operator=(AnswerLater&& other) noexcept {
        if (this != &other) {
            Resume(false);
            resume_ = std::move(other.resume_);
            other.resume_ = nullptr;
        }
        return *this;
    }
    AnswerLater(const AnswerLater&) = delete;
    AnswerLater& operator=(const AnswerLater&) = delete;
    ~AnswerLater() { Resume(false); }

    // The answer is whole: the front end writes it. Once; later calls do nothing.
    void Finish() { Resume(true); }
    explicit operator bool() const noexcept { return static_cast<bool>(resume_); }

private:
    void Resume(bool finished) noexcept {
        if (!resume_) return;
        const std::function<void(bool)> resume = std::move(resume_);
        resume_ = nullptr;
        resume(finished);
    }

    std::function<void(bool)> resume_;
};

// Answers the requests the front end has read (GET and HEAD with a valid Host, POST with a form body). Called on
// many threads at once.
class Responder {
public:
    virtual ~Responder() = default;
    // Every field of answer is set, now, or once the AnswerLater a handler took from request.later is finished.
    virtual void Respond(const RequestView& request, Answer& answer) const = 0;
    // Whether name (a path without its '/') is a route of blocks: the services an ICAP front end offers.
    virtual bool HasRoute(std::string_view /*name*/) const { return false; }
    // Whether a form posted to this blocked address is read by a route (one under any host that takes POST): an
    // ICAP front end reads an encapsulated body only then.
    virtual bool TakesForm(std::string_view /*blockedUrl*/) const { return false; }
    // Changes whenever what the answers are made of does (templates and translations reloaded).
    virtual unsigned long long Generation() const { return 0; }
};

} // namespace blockpage::server
