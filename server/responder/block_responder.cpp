#include "server/responder/block_responder.h"

#include "pages/languages.h"
#include "pages/page_composer.h"
#include "pages/result_text.h"
#include "server/ops/health.h"
#include "server/ops/report_address.h"
#include "server/responder/answer_kind.h"
#include "server/responder/e2guardian_query.h"
#include "server/responder/language_negotiation.h"
#include "server/responder/page_reference.h"
#include "server/responder/query_string.h"
#include "server/responder/request_parameters.h"

#include <blockpage_host/text.h>

#include <oru/byte_buffer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace blockpage::server {

using namespace blockpage::pages;

namespace {

std::string FeatureList() {
    std::string list;
    for (const FeatureInfo& feature : Features())
        list += "  /" + std::string(feature.name) + "\n";
    return list;
}

} // namespace

BlockResponder::BlockResponder(const ProviderTable& providers, const ResponderOptions& options,
                               ProviderTable::ErrorLog log)
    : providers_(providers), caCertificate_(options.caCertificate), falsePositiveUrl_(options.falsePositiveUrl),
      listening_(options.listening), pageParts_(options.pageParts), warnGate_(options.warnGate),
      reasonLabels_(options.reasonLabels), log_(std::move(log)) {
    Change(options);
    for (const std::string_view path : {"/livez", "/readyz", "/healthz"}) {
        routes_.Add({"health", {std::string(path)}, kGetHead, [this](const RouteRequest& request, Answer& answer) {
                         AnswerHealth(request.target.path, request.target.path == "/readyz" && Ready(), answer);
                     }});
    }
    if (caCertificate_) {
        routes_.Add({"ca-certificate", {"/blockpage-ca.crt"}, kGetHead, [this](const RouteRequest&, Answer& answer) {
                         AnswerCa(answer);
                     }});
    }
    // The branding's logo, under any host: a page under the blocked host itself loads it from there.
    if (providers_.Branded()) {
        routes_.Add({"logo",
                     {std::string(kLogoPath), false, true},
                     kGetHead,
                     [this](const RouteRequest& request, Answer& answer) { AnswerLogo(request, answer); }});
    }
    for (const Route& route : options.routes)
        routes_.Add(route);
    for (const FeatureInfo& feature : Features()) {
        routes_.Add({"feature",
                     {"/" + std::string(feature.name)},
                     kGetHead,
                     [this, &feature](const RouteRequest& request, Answer& answer) {
                         AnswerFeature(feature, request, answer);
                     }});
    }
    routes_.SetFallback({"sinkhole or not-found", {}, kGetHead, [this](const RouteRequest& request, Answer& answer) {
                             AnswerUnrouted(request, answer);
                         }});
}

void BlockResponder::Respond(const RequestView& request, Answer& answer) const {
    routes_.Dispatch(request, answer, this);
}

void BlockResponder::AnswerPage(const RequestView& request, std::string_view name, const RequestParameters& given,
                                bool warn, unsigned status, Answer& answer) const {
    const FeatureInfo* feature = FindFeature(name);
    if (!feature) feature = FindFeature("web-site-control");
    RequestParameters parameters = given;
    parameters.action.reset();
    AnswerBlock(*feature, parameters, request, answer, warn ? WarnGate::Decision::kWarn : WarnGate::Decision::kBlock);
    if (answer.status < 500) answer.status = status;
}

void BlockResponder::AnswerCa(Answer& answer) const {
    answer.status = 200;
    answer.contentType = "application/x-x509-ca-cert";
    const std::string der = caCertificate_();
    answer.body.assign(der.data(), der.size());
    answer.language.clear();
    answer.kind = "ca-certificate";
    answer.feature = {};
}

// The logo of the branding in force, its type sniffed from its bytes when it was read. An address that names the
// logo's tag (the pages' own) may be kept for good: a new logo comes with a new tag.
void BlockResponder::AnswerLogo(const RouteRequest& request, Answer& answer) const {
    const std::shared_ptr<const ProviderSet> set = providers_.Current();
    const Logo* logo = set->branding ? set->branding->logo.get() : nullptr;
    if (!logo) return SetTextAnswer(answer, 404, "no logo: the branding file names none");
    answer.status = 200;
    answer.contentType = logo->type;
    answer.body.assign(logo->bytes.data(), logo->bytes.size());
    answer.language.clear();
    answer.kind = "logo";
    answer.feature = {};
    const bool tagged = request.target.query == "v=" + logo->tag;
    AddAnswerField(answer, "Cache-Control", tagged ? "public, max-age=31536000, immutable" : "no-cache");
}

// A feature's route: the verdict from the query (or e2guardian's), the address from the front end where it has it.
void BlockResponder::AnswerFeature(const FeatureInfo& feature, const RouteRequest& route, Answer& answer) const {
    RequestParameters parameters;
    // e2guardian's query, unless it is only text inside an address that a parameter of ours takes whole.
    const std::optional<E2guardianQuery> e2guardian = ParseE2guardianQuery(route.target.query);
    if (e2guardian && TheRestAt(e2guardian->ownQuery) == std::string_view::npos) {
        parameters = ReadParameters(e2guardian->ownQuery);
        parameters.verdict.url = e2guardian->deniedUrl;
        AddCategories(*e2guardian, parameters.verdict);
        // e2guardian's reason text names the rule that matched ("Banned site: casino.test").
        parameters.given.rule = CleanReasonValue(e2guardian->reason);
        parameters.given.group = CleanReasonValue(e2guardian->group);
    } else {
        parameters = ReadParameters(route.target.query);
    }
    if (!route.view.blockedUrl.empty()) parameters.verdict.url = std::string(route.view.blockedUrl);
    AnswerBlock(feature, parameters, route.view, answer);
}

// No row's path: the sinkhole's block of the address asked for, or 404.
void BlockResponder::AnswerUnrouted(const RouteRequest& route, Answer& answer) const {
    const pages::FeatureInfo* sinkhole = sinkhole_.load(std::memory_order_relaxed);
    if (!sinkhole) return SetTextAnswer(answer, 404, "no such page; the features are:\n" + FeatureList());
    const RequestView& request = route.view;
    // The address is rebuilt only from what names it: an origin-form target ("/path") with the Host field, an
    // absolute-form one ("http://host/path") from its own authority. Any other form ("*", "host:port", a scheme
    // with no host) names no address, and the Host field does not stand in for its missing parts.
    const bool originForm = request.target.starts_with('/');
    if (!originForm && route.target.authority.empty()) {
        return SetTextAnswer(answer, 400,
                             "bad request target: a sinkhole takes a path or an absolute address with a host");
    }
    const std::string_view host = originForm ? request.host : route.target.authority;
    if (host.empty())
        return SetTextAnswer(answer, 400, "no host to name as blocked: the Host header is missing or empty");
    std::string_view rest = request.target;
    if (!originForm) rest = rest.substr(rest.find("://") + 3 + route.target.authority.size());
    RequestParameters parameters;
    parameters.verdict.url =
        std::string(request.scheme) + "://" + std::string(host) + std::string(rest.empty() ? "/" : rest);
    AnswerBlock(*sinkhole, parameters, request, answer);
}

void BlockResponder::AnswerBlock(const FeatureInfo& feature, RequestParameters& parameters, const RequestView& request,
                                 Answer& answer, std::optional<WarnGate::Decision> decided) const {
    bool warn = false;
    if (parameters.action) {
        warn = *parameters.action == "warn";
        if (!warn && *parameters.action != "block") return SetTextAnswer(answer, 400, "action: expected warn or block");
    }
    if (!parameters.verdict.falsePositiveUrl && !falsePositiveUrl_.empty()) {
        parameters.verdict.falsePositiveUrl =
            ReportAddress(falsePositiveUrl_, parameters.verdict.url.value_or(std::string()));
    }
    // A bad value is answered 400 with the line that names its parameter.
    const host::Result<Verdict> verdict = ParseVerdict(parameters.verdict, "");
    if (!verdict) return SetTextAnswer(answer, 400, verdict.Error());
    const host::Result<PageReason> given = ParseReason(parameters.reason);
    if (!given) return SetTextAnswer(answer, 400, given.Error());
    // What the filter itself handed over wins over the parameters written into its redirect address.
    PageReason reason = *given;
    OverlayReason(reason, parameters.given);
    OverlayReason(reason, {CleanReasonValue(request.filterRule), CleanReasonValue(request.filterList),
                           CleanReasonValue(request.filterGroup)});
    const host::Language* asked = nullptr;
    if (parameters.language) {
        const host::Result<const host::Language*> parsed = ParseLanguage(*parameters.language);
        if (!parsed) return SetTextAnswer(answer, 400, parsed.Error());
        asked = *parsed;
    }
    // A route's block names its address (a value that is wrong is named first).
    if (!parameters.verdict.url) {
        return SetTextAnswer(answer, 400,
                             "no blocked address: give url=, html-quoted-url=, raw-url= or verbatim-url= (last), or "
                             "e2guardian's DENIEDURL");
    }
    const WarnGate::Decision decision = decided     ? *decided
                                        : warnGate_ ? warnGate_->Decide(request, feature.name, *verdict, warn)
                                                    : WarnGate::Decision::kBlock;
    if (decision == WarnGate::Decision::kThrough && !request.blockedUrl.empty()) {
        // A good pass: the blocked request goes on as it came (only a proxy's front end can let it).
        answer.status = 204;
        answer.contentType.clear();
        answer.body.assign("", std::size_t{0});
        answer.language.clear();
        answer.kind = "pass";
        answer.feature = feature.name;
        answer.unmodified = true;
        return;
    }
    // Held until the answer is composed: a reload meanwhile frees nothing this request uses. Taken only for a
    // page: a request a pass lets through touches no count of the set that every thread would write.
    const std::shared_ptr<const ProviderSet> set = providers_.Current();
    const host::Language* language =
        asked && std::find(set->languages.begin(), set->languages.end(), asked) != set->languages.end() ? asked
                                                                                                        : nullptr;
    if (!language) language = NegotiateLanguage(request.acceptLanguage, set->languages);
    if (!language) language = defaultLanguage_.load(std::memory_order_relaxed);
    // The branding's report address stands where neither the request nor the server gives one.
    if (set->branding && !parameters.verdict.falsePositiveUrl && falsePositiveUrl_.empty()) {
        if (const std::string& report = set->branding->For(language->folder).report; !report.empty()) {
            Verdict reported = *verdict;
            reported.falsePositiveUrl = ReportAddress(report, reported.url);
            Block(*set, feature, reported, reason, *language, request, decision == WarnGate::Decision::kWarn, answer);
            answer.feature = feature.name;
            return;
        }
    }
    Block(*set, feature, *verdict, reason, *language, request, decision == WarnGate::Decision::kWarn, answer);
    answer.feature = feature.name;
}

bool BlockResponder::Ready() const {
    if (!listening_()) return false;
    const std::shared_ptr<const ProviderSet> set = providers_.Current();
    for (const auto& row : set->pages) {
        for (const auto& provider : row) {
            if (!provider) return false;
        }
    }
    return static_cast<bool>(set->resources);
}

bool BlockResponder::HasRoute(std::string_view name) const {
    return FindFeature(name) != nullptr;
}

bool BlockResponder::TakesForm(std::string_view blockedUrl) const {
    return routes_.TakesForm(blockedUrl);
}

unsigned long long BlockResponder::Generation() const {
    return providers_.Generation();
}

// e2guardian's category names, as the English names of categories.json give their ids; a match is a database
// verdict (its lists). A name without an id is logged once (up to a bound) and left out.
void BlockResponder::AddCategories(const E2guardianQuery& query, VerdictTexts& verdict) const {
    if (query.categories.empty()) return;
    const std::shared_ptr<const ProviderSet> set = providers_.Current();
    for (const std::string& name : query.categories) {
        const auto found = set->categoryIds.find(CategoryNameKey(name));
        if (found != set->categoryIds.end()) {
            verdict.categories.push_back(std::to_string(found->second) + ":database");
            continue;
        }
        const std::lock_guard lock(unknownMutex_);
        if (unknownCategories_.size() < kUnknownCategoriesLogged && unknownCategories_.insert(name).second) {
            log_("e2guardian's category '" + name.substr(0, 200) +
                 "' has no id in the English categories.json; pages leave it out");
        }
    }
}

void BlockResponder::Block(const ProviderSet& set, const FeatureInfo& feature, const Verdict& verdict,
                           const PageReason& reason, const host::Language& language, const RequestView& request,
                           bool warn, Answer& answer) const {
    const AnswerChoice choice = ChooseAnswer(request.secFetchDest, request.accept, verdict.url);
    answer.language = language.folder;
    answer.kind = KindName(choice.kind);
    switch (choice.kind) {
    case AnswerKind::kPage: {
        IObject* provider = set.Page(feature, language);
        if (!provider) {
            log_(std::string(feature.name) + " (" + language.folder + "): no page: " + set.Failure(feature, language));
            return SetTextAnswer(answer, 500, "the block page could not be composed");
        }
        // A category the language's categories.json lacks (a filter's list newer than the pages') is left off
        // the page, rather than costing the page.
        std::optional<Verdict> known;
        if (const auto* ids = set.Categories(language); ids && !verdict.categories.empty()) {
            for (const CategoryMatch& category : verdict.categories) {
                if (ids->contains(category.categoryId)) continue;
                if (!known) known = verdict;
                std::erase_if(known->categories,
                              [&](const CategoryMatch& match) { return match.categoryId == category.categoryId; });
                log_(std::string(feature.name) + " (" + language.folder + "): category " +
                     std::to_string(category.categoryId) + " is not in its categories.json; the page leaves it out");
            }
        }
        // Composed in the body's own room when it has enough: nothing allocated for a page like the last.
        const oru::ResultCode code = ComposeWithProvider(*provider, feature, known ? *known : verdict, answer.body);
        if (oru::Failed(code)) {
            log_(std::string(feature.name) + " (" + language.folder +
                 "): the module composed no page: " + DescribeResult(code));
            return SetTextAnswer(answer, 500, "the block page could not be composed");
        }
        // The second step: the server's own parts at their markers, which no verdict text can make.
        PageParts parts;
        answer.reference = NewPageReference();
        static const ReasonLabels kEnglish;
        parts.html.push_back(
            ReasonPartHtml(reasonLabels_ ? *reasonLabels_ : kEnglish, language.folder, reason, answer.reference));
        parts.parts.push_back({"reason", parts.html.back(), false});
        if (pageParts_) pageParts_({request, feature, verdict, language, warn, answer.reference, reason}, parts);
        // The branding's logo and contact sentence, where the file gives them.
        std::string logo;
        std::string contact;
        if (const Branding* branding = set.branding.get()) {
            if (branding->logo) {
                logo = "<img class=\"logo\" src=\"" + std::string(kLogoPath) + "?v=" + branding->logo->tag +
                       "\" alt=\"\">";
                parts.parts.push_back({"logo", logo});
                answer.selfImages = true;
            }
            if (const std::string& text = branding->For(language.folder).contact; !text.empty()) {
                contact = "<p class=\"contact\">" + EscapeBrandText(text) + "</p>";
                parts.parts.push_back({"contact", contact});
            }
        }
        if (FillPageParts(answer.body, parts.parts).forms) answer.policy = PagePolicy::kSelfForms;
        answer.status = pageStatus_.load(std::memory_order_relaxed);
        answer.contentType = "text/html; charset=utf-8";
        return;
    }
    case AnswerKind::kImage:
    case AnswerKind::kMovie: {
        // The module answers the SWF for an address holding ".swf", else the GIF.
        // The address as the placeholder provider reads it; bytes that are not UTF-8 become U+FFFD.
        const oru::string16_t resource = host::Utf8ToString16(
            choice.kind == AnswerKind::kMovie && verdict.url.find(".swf") == std::string::npos ? verdict.url + "#.swf"
                                                                                               : verdict.url);
        oru::ByteBuffer body;
        oru::string16_t type;
        const oru::ResultCode code = set.resources->ComposeBlockedResource(&resource, 0, &body, &type);
        if (oru::Failed(code)) {
            log_(std::string(feature.name) + ": the module composed no placeholder: " + DescribeResult(code));
            return SetTextAnswer(answer, 500, "the placeholder could not be composed");
        }
        answer.status = 200;
        answer.contentType = host::Utf16ToUtf8(std::u16string_view(type.data(), type.size()));
        answer.body.assign(reinterpret_cast<const char*>(body.data()), body.size());
        return;
    }
    case AnswerKind::kEmpty:
        answer.status = 200;
        answer.contentType = choice.contentType;
        answer.body.assign("", std::size_t{0});
        return;
    case AnswerKind::kJson: {
        const nlohmann::json document = {{"blocked", true},
                                         {"feature", feature.name},
                                         {"url", verdict.url},
                                         {"reason", ReasonName(feature, verdict)}};
        const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        answer.status = 403;
        answer.contentType = "application/json";
        answer.body.assign(text.data(), text.size());
        return;
    }
    }
    SetTextAnswer(answer, 500, "unknown answer");
}

} // namespace blockpage::server
