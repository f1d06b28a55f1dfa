// The routes of the block responder: rows of (match, methods, handler) looked up in order, and a fallback for a
// path no row matches (the sinkhole, or 404). A row may match under any host: a form posted in place to
// "/.blockpage/..." under the blocked host itself reaches it through the sinkhole, and through ICAP, where the
// path is the encapsulated request's.
#pragma once

#include "server/request_answer.h"
#include "server/responder/query_string.h"
#include "server/responder/request_parameters.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server {

// The methods a route takes, as a set of bits.
using Methods = unsigned;
inline constexpr Methods kGet = 1;
inline constexpr Methods kHead = 2;
inline constexpr Methods kPost = 4;
inline constexpr Methods kGetHead = kGet | kHead;

// The bit of a method ("GET", "HEAD", "POST"), 0 for any other.
Methods MethodBit(std::string_view method) noexcept;

struct RouteMatch {
    std::string path;    // the whole path ("/livez"), or with prefix its start ("/.blockpage/logo/")
    bool prefix = false; // any path that starts with path
    // Also under the blocked host: over ICAP the row is matched against the encapsulated request's path (and
    // method) before the service's route is. Over HTTP every row matches the path whatever the Host is.
    bool anyHost = false;
};

// A feature's page composed as the responder composes it, for a handler that refuses a form with the page the
// form came from.
class PageAnswers {
public:
    virtual ~PageAnswers() = default;
    // feature's page (or its kind of answer for the request) for the verdict of parameters, with the Continue part
    // where warn, answered with status whatever the configured page status; a feature no row names answers the
    // page of the blocked site as such (web-site-control). No warn gate is asked: the handler has decided.
    virtual void AnswerPage(const RequestView& request, std::string_view feature, const RequestParameters& parameters,
                            bool warn, unsigned status, Answer& answer) const = 0;
};

// What a handler is given.
struct RouteRequest {
    const RequestView& view;
    // The parts of what the row matched: the target, or (a row under any host over ICAP) the blocked address.
    TargetParts target;
    // The method the row was matched with: the view's, or the encapsulated request's for the blocked address.
    std::string_view method;
    // The responder's pages; none for a route called on its own.
    const PageAnswers* pages = nullptr;
};

// Fills the answer (every field of it, its extras cleared before the call), now or through
// request.view.later (see AnswerLater); a handler that took it leaves answer alone but through it.
using RouteHandler = std::function<void(const RouteRequest& request, Answer& answer)>;

struct Route {
    std::string name; // for tests and logs: "health", "ca-certificate", "feature", "sinkhole", "not-found", ...
    RouteMatch match;
    Methods methods = kGetHead;
    RouteHandler handler;
};

class RouteTable {
public:
    // Rows are looked up in the order they are added; the first that matches answers. Not while serving.
    void Add(Route route);
    // The route for the paths no row matches (its match is not read).
    void SetFallback(Route route);

    // The route of a request and what it is matched with; the fallback when no row matches.
    struct Found {
        const Route* route = nullptr;
        TargetParts target;
        std::string_view method;
    };
    Found Find(const RequestView& request) const;

    // Answers the request through its route: its extras cleared, then the handler; a method the route does not
    // take is answered 405 with the methods it does (GET and HEAD: the front end's own words and Allow field).
    // pages goes to the handler.
    void Dispatch(const RequestView& request, Answer& answer, const PageAnswers* pages = nullptr) const;

    // Whether a row under any host takes a form posted to the blocked address (its path matches, it takes POST).
    bool TakesForm(std::string_view blockedUrl) const;

    const std::vector<Route>& Rows() const noexcept { return rows_; }

private:
    const Route* Match(std::string_view path, bool anyHostOnly) const noexcept;

    std::vector<Route> rows_;
    Route fallback_;
};

} // namespace blockpage::server
