/*
 * Picks the route for a request and runs its handler, or answers 405. Dispatch asks Find for the
 * route together with the target and method it was chosen by, which for a blocked address are that
 * address's own, and checks the method against the route's set. TakesForm applies the same
 * any-host matching to a blocked address without running anything.
 */
#include "server/responder/route_table.h"

#include <utility>

namespace blockpage::server {

namespace {

// "GET, HEAD", "POST", ...: the methods of a set, for the Allow field and the 405 text.
std::string MethodList(Methods methods) {
    std::string list;
    for (const auto& [bit, name] : {std::pair{kGet, "GET"}, std::pair{kHead, "HEAD"}, std::pair{kPost, "POST"}}) {
        if (!(methods & bit)) continue;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

bool Matches(const RouteMatch& match, std::string_view path) noexcept {
    return match.prefix ? path.starts_with(match.path) : path == match.path;
}

} // namespace

Methods MethodBit(std::string_view method) noexcept {
    // The comparison is case-sensitive; an unknown method gives 0, which is in no set and so ends
    // in a 405.
    return method == "GET" ? kGet : method == "HEAD" ? kHead : method == "POST" ? kPost : 0;
}

void RouteTable::Add(Route route) {
    rows_.push_back(std::move(route));
}

void RouteTable::SetFallback(Route route) {
    fallback_ = std::move(route);
}

// The first matching row wins, so a longer path must be added before a prefix that covers it. The
// result points into the table.
const Route* RouteTable::Match(std::string_view path, bool anyHostOnly) const noexcept {
    for (const Route& row : rows_) {
        if ((!anyHostOnly || row.match.anyHost) && Matches(row.match, path)) return &row;
    }
    return nullptr;
}

RouteTable::Found RouteTable::Find(const RequestView& request) const {
    // A blocked address from elsewhere than the target (ICAP) reaches the rows under any host by its own path.
    if (!request.blockedUrl.empty()) {
        const TargetParts blocked = SplitTarget(request.blockedUrl);
        // When no such row matches, the request's own target and method decide below.
        if (const Route* row = Match(blocked.path, true)) return {row, blocked, request.blockedMethod};
    }
    const TargetParts target = SplitTarget(request.target);
    const Route* row = Match(target.path, false);
    return {row ? row : &fallback_, target, request.method};
}

void RouteTable::Dispatch(const RequestView& request, Answer& answer, const PageAnswers* pages) const {
    ClearAnswerExtras(answer);
    const Found found = Find(request);
    const Route& route = *found.route;
    // A route without a handler gets the 405 too, so an empty handler is never called.
    if (!(MethodBit(found.method) & route.methods) || !route.handler) {
        // GET and HEAD use a fixed text and a flag; other sets have their list built, so kPost
        // alone gives "POST only".
        if (route.methods == kGetHead) {
            SetTextAnswer(answer, 405, "method not allowed: GET and HEAD only");
            answer.allowHeader = true;
        } else {
            const std::string methods = MethodList(route.methods);
            SetTextAnswer(answer, 405, "method not allowed: " + methods + " only");
            AddAnswerField(answer, "Allow", methods);
        }
        return;
    }
    route.handler({request, found.target, found.method, pages}, answer);
}

bool RouteTable::TakesForm(std::string_view blockedUrl) const {
    // The fallback is not consulted, so an address that matches no any-host row takes no form.
    const Route* row = Match(SplitTarget(blockedUrl).path, true);
    return row && (row->methods & kPost);
}

} // namespace blockpage::server
