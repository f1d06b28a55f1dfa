// What the server's front end and its responder hand each other: the parts of a request the responder reads, the
// answer it fills, and the responder's interface. The front end (HTTP today) knows no feature, verdict or module;
// the responder knows no socket.
#pragma once

#include <oru/basic_string.h>

#include <string>
#include <string_view>

namespace blockpage::server {

// What the front end read of a request; the views last until the answer is written.
struct RequestView {
    std::string_view scheme = "http"; // "https" on a TLS listener
    std::string_view method;
    std::string_view target;
    std::string_view host;
    std::string_view secFetchDest;
    std::string_view accept;
    std::string_view acceptLanguage;
    // The blocked address when the front end has it from elsewhere than the target (ICAP: the encapsulated
    // request's); the target then names the route and its other parameters.
    std::string_view blockedUrl;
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
};

// Makes answer a short plain-text answer (a line end is added where text lacks one).
inline void SetTextAnswer(Answer& answer, unsigned status, std::string_view text) {
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body.assign(text.data(), text.size());
    if (text.empty() || text.back() != '\n') answer.body.push_back('\n');
    answer.language.clear();
    answer.kind = "error";
    answer.feature = {};
    answer.allowHeader = false;
}

// Answers the requests the front end has read (GET and HEAD with a valid Host). Called on many threads at once.
class Responder {
public:
    virtual ~Responder() = default;
    // Every field of answer is set.
    virtual void Respond(const RequestView& request, Answer& answer) const = 0;
    // Whether name (a path without its '/') is a route of blocks: the services an ICAP front end offers.
    virtual bool HasRoute(std::string_view /*name*/) const { return false; }
    // Changes whenever what the answers are made of does (templates and translations reloaded).
    virtual unsigned long long Generation() const { return 0; }
};

} // namespace blockpage::server
