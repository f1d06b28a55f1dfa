#include "pass_gate.h"

#include "continue_part.h"
#include "pass_cookie.h"
#include "server/responder/form_origin.h"
#include "server/responder/query_string.h"
#include "server/responder/request_parameters.h"

#include <blockpage_host/text.h>

#include <algorithm>

namespace blockpage::server::passes {

namespace {

// The authority of an address OriginOf accepts.
std::string_view HostOf(std::string_view origin) {
    return origin.substr(origin.find("://") + 3);
}

// The address with the pass as its query's last parameter (before a fragment).
std::string WithPass(std::string_view url, std::string_view pass) {
    const std::size_t hash = std::min(url.find('#'), url.size());
    const std::string_view before = url.substr(0, hash);
    std::string out(before);
    out += before.find('?') == std::string_view::npos ? '?' : '&';
    out += kPassCookieName;
    out += '=';
    out += pass;
    out += url.substr(hash);
    return out;
}

} // namespace

PassScope ScopeOf(std::string_view client, std::string_view user, std::string_view host, std::string_view feature,
                  const pages::Verdict& verdict) {
    PassScope scope{PassClient(client, user), PassHost(host), std::string(feature), {}};
    for (const pages::CategoryMatch& match : verdict.categories)
        scope.categories.push_back(match.categoryId);
    std::sort(scope.categories.begin(), scope.categories.end());
    scope.categories.erase(std::unique(scope.categories.begin(), scope.categories.end()), scope.categories.end());
    return scope;
}

PassGate::PassGate(const PassAuthority& authority, Log log, WarnTexts texts)
    : authority_(authority), log_(std::move(log)), texts_(std::move(texts)) {}

void PassGate::AddParts(const PagePartRequest& request, PageParts& parts) const {
    if (!request.warn) return;
    parts.html.push_back(ContinuePartHtml(texts_, request.language.folder, request.feature.name, request.verdict));
    parts.parts.push_back({"continue", parts.html.back(), true});
}

std::uint64_t PassGate::Refused(PassRefusal refusal) const noexcept {
    return refused_[static_cast<std::size_t>(refusal)].load(std::memory_order_relaxed);
}

void PassGate::Refuse(PassRefusal refusal, std::string_view host) const {
    refused_[static_cast<std::size_t>(refusal)].fetch_add(1, std::memory_order_relaxed);
    const std::string reason(RefusalName(refusal));
    if (log_)
        log_("pass refused: " + reason, "a pass was refused (" + reason + ") for " + PassHost(host).substr(0, 253));
}

WarnGate::Decision PassGate::Decide(const RequestView& request, std::string_view feature, const pages::Verdict& verdict,
                                    bool warn) const {
    bool found = false;
    const std::string_view pass = request.cookies.Find(kPassCookieName, &found);
    const std::string host = OriginOf(request.blockedUrl.empty() ? std::string_view(verdict.url) : request.blockedUrl);
    const PassScope scope =
        ScopeOf(request.client, request.user, HostOf(host.empty() ? "://" : host), feature, verdict);
    if (!warn || !authority_.Warns(scope)) {
        if (found) Refuse(PassRefusal::kBlocks, scope.host);
        return Decision::kBlock;
    }
    if (!found) return Decision::kWarn;
    if (request.client.empty() || request.client == "-" || host.empty()) {
        Refuse(PassRefusal::kNoClient, scope.host);
        return Decision::kWarn;
    }
    const PassCheck check = authority_.Check(pass, scope);
    if (!check.Honoured()) {
        Refuse(*check.refusal, scope.host);
        return Decision::kWarn;
    }
    honoured_.fetch_add(1, std::memory_order_relaxed);
    return Decision::kThrough;
}

Route PassGate::ContinueRoute() const {
    return {"continue",
            {std::string(kContinuePath), false, true},
            kPost,
            [this](const RouteRequest& request, Answer& answer) { Continue(request, answer); }};
}

void PassGate::Continue(const RouteRequest& route, Answer& answer) const {
    const RequestView& view = route.view;
    // In place the page was the blocked host's; in a redirect set-up the server's own.
    const bool inPlace = !view.blockedUrl.empty();
    const std::string origin = PageOrigin(view);
    const RequestParameters form = ReadParameters(view.formBody);
    const std::string target = form.verdict.url.value_or(std::string());
    const std::string targetOrigin = OriginOf(target);
    // The 303 goes back to the blocked address: in place, on the blocked host alone (no redirect elsewhere).
    const bool goodTarget = !targetOrigin.empty() && (!inPlace || targetOrigin == origin) && IsSafeFieldValue(target);
    // The verdict: the ICAP service's in place, the form's in a redirect set-up (the address the page was shown
    // for, which the operator's redirect made).
    RequestParameters verdictParameters = form;
    std::string feature;
    if (inPlace) {
        const TargetParts service = SplitTarget(view.target);
        feature = std::string(service.path.substr(1));
        verdictParameters = ReadParameters(service.query);
    } else {
        for (const auto& [name, value] : ParseQuery(view.formBody)) {
            if (name == "feature") feature = value;
        }
    }
    // The address the page is for: the one to continue to where it is good; else in place the blocked host's
    // root, and in a redirect set-up none.
    verdictParameters.verdict.url = goodTarget ? target : inPlace ? origin + "/" : std::string();
    const host::Result<pages::Verdict> verdict = pages::ParseVerdict(verdictParameters.verdict, "");
    const bool warnAsked = verdictParameters.action && *verdictParameters.action == "warn";
    const std::string pageHost = OriginOf(verdict ? std::string_view(verdict->url) : std::string_view());
    const PassScope scope =
        verdict ? ScopeOf(view.client, view.user, HostOf(pageHost.empty() ? "://" : pageHost), feature, *verdict)
                : PassScope{};
    const bool warns = verdict && warnAsked && !pageHost.empty() && authority_.Warns(scope);
    // Refused with the page the form came from: the warn page again where the verdict warns (the user sees why
    // and may try again), else the block page; never with a pass.
    const auto refuse = [&](PassRefusal refusal, std::string_view why) {
        Refuse(refusal, targetOrigin.empty() ? std::string_view() : HostOf(targetOrigin));
        if (!route.pages) {
            SetTextAnswer(answer, 403, "no pass: " + std::string(why));
        } else {
            RequestParameters page;
            if (verdict) {
                page = verdictParameters;
            } else {
                // A form whose verdict does not read: the page of its address alone.
                page.verdict.url = verdictParameters.verdict.url;
                page.language = verdictParameters.language;
            }
            route.pages->AnswerPage(view, feature, page, warns && refusal != PassRefusal::kBlocks, 403, answer);
        }
        answer.kind = "continue";
    };
    // The server's own check of where the form was posted from, whatever SameSite the browser keeps: a page of
    // another site can post here, and no pass is given for it.
    if (!PostedFrom(view, origin)) {
        return refuse(PassRefusal::kCrossSite, "the form was not posted from the page's own site");
    }
    if (!goodTarget) return refuse(PassRefusal::kOtherTarget, "the address to continue to is not on the blocked host");
    if (view.client.empty() || view.client == "-") return refuse(PassRefusal::kNoClient, "the client is not known");
    if (!warns) return refuse(PassRefusal::kBlocks, "this page does not let anyone continue");
    const std::optional<std::string> pass = authority_.Issue(scope);
    if (!pass) return refuse(PassRefusal::kBlocks, "this page does not let anyone continue");
    issued_.fetch_add(1, std::memory_order_relaxed);

    if (inPlace) {
        SetTextAnswer(answer, 303, "continuing to the site\n");
        AddAnswerField(answer, "Location", target);
        AddAnswerField(answer, "Set-Cookie",
                       PassSetCookie(*pass, authority_.Lifetime().count(), targetOrigin.starts_with("https:")));
    } else {
        // A redirect of the form's post to another origin is a form target the page's policy (form-action 'self')
        // forbids, and a browser stops it; a page that goes on by itself (a refresh, a link, no script) is not.
        const std::string next = host::EscapeHtml(WithPass(target, *pass));
        const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                                 "content=\"0;url=" +
                                 next + "\"><title>" + next + "</title></head><body><p><a href=\"" + next + "\">" +
                                 next + "</a></p></body></html>\n";
        SetTextAnswer(answer, 200, page);
        answer.contentType = "text/html; charset=utf-8";
    }
    answer.kind = "continue";
}

void PassGate::WriteMetrics(MetricsText& text) const {
    text.Family("blockpage_passes_total", "counter", "Passes of warn pages issued (Continue) and honoured.");
    text.Sample("blockpage_passes_total", {{"result", "issued"}}, Issued());
    text.Sample("blockpage_passes_total", {{"result", "honoured"}}, Honoured());
    text.Family("blockpage_pass_refusals_total", "counter", "Passes and requests for a pass refused, by reason.");
    for (const PassRefusal refusal : kPassRefusals)
        text.Sample("blockpage_pass_refusals_total", {{"reason", RefusalName(refusal)}}, Refused(refusal));
}

} // namespace blockpage::server::passes
