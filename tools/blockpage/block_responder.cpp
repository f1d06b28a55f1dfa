/*
 * Turns a request into an answer in two stages. Respond settles what is blocked and in which
 * language: it refuses other methods, answers /healthz, takes the feature from the path and the
 * verdict from the query, or lets the sinkhole name the requested address itself. Block then picks
 * the kind of answer and fills it with a page, a placeholder, JSON or nothing. Failures in either
 * stage go through Error, which overwrites the whole Answer, so the caller's object can be used
 * again for the next request.
 */
#include "block_responder.h"

#include "language_negotiation.h"
#include "languages.h"
#include "page_composer.h"
#include "query_string.h"
#include "result_text.h"
#include "tool_error.h"

#include <blockpage_host/text.h>

#include <oru/byte_buffer.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace blockpage::tool {

namespace {

struct Parameters {
    VerdictTexts verdict;
    // Stays unset without a lang parameter; Respond then negotiates from Accept-Language.
    std::optional<std::string> language;
};

// "raw-url=" as the last parameter takes the rest of the query as the address, '&' and '=' included, for
// redirectors that put the address in unencoded (squidGuard's %u): only percent-escapes are decoded.
constexpr std::string_view kRawUrl = "raw-url=";

Parameters ReadParameters(std::string_view query) {
    Parameters parameters;
    VerdictTexts& verdict = parameters.verdict;
    std::optional<std::string> rawUrl;
    // Looks only where a parameter begins, at 0 or just after an '&'. For
    // "lang=de&raw-url=x?b=1&c=2" the match is at 8, the address is "x?b=1&c=2", and "lang=de&" is
    // left for ParseQuery.
    for (std::size_t at = 0; at < query.size(); at = query.find('&', at) + 1) {
        if (query.substr(at, kRawUrl.size()) == kRawUrl) {
            rawUrl = PercentDecode(query.substr(at + kRawUrl.size()));
            query = query.substr(0, at);
            break;
        }
        // After the last parameter find gives npos, and npos + 1 is 0: without this break the scan
        // would start over for ever.
        if (query.find('&', at) == std::string_view::npos) break;
    }
    // A later url, reason or other single value replaces an earlier one of the same name, while
    // each category is added to the list in the order given.
    for (auto& [name, value] : ParseQuery(query)) {
        if (name == "url")
            verdict.url = std::move(value);
        else if (name == "html-quoted-url") // Squid's %u
            verdict.url = HtmlUnquote(value);
        else if (name == "lang")
            parameters.language = std::move(value);
        else if (name == "reason")
            verdict.reason = std::move(value);
        else if (name == "detect-source")
            verdict.detectSource = std::move(value);
        else if (name == "detect-type")
            verdict.detectType = std::move(value);
        else if (name == "verdict-reason")
            verdict.verdictReason = std::move(value);
        else if (name == "category")
            verdict.categories.push_back(std::move(value));
        else if (name == "false-positive-url")
            verdict.falsePositiveUrl = std::move(value);
        // Other parameters (a redirector's client address, say) are not the verdict's.
    }
    // Set after the loop, so raw-url wins over a url or html-quoted-url that stands before it.
    if (rawUrl) verdict.url = std::move(rawUrl);
    return parameters;
}

std::string FeatureList() {
    std::string list;
    for (const FeatureInfo& feature : Features())
        list += "  /" + std::string(feature.name) + "\n";
    return list;
}

} // namespace

// Sets each field of the answer, so nothing of an earlier or half-filled one remains. Callers that
// want another kind or the Allow header must set them after this call, as the /healthz and 405
// branches do. The text gets a line end if it has none, even when empty.
void BlockResponder::Error(Answer& answer, unsigned status, std::string_view text) {
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body.assign(text.data(), text.size());
    if (text.empty() || text.back() != '\n') answer.body.push_back('\n');
    answer.language.clear();
    answer.kind = "error";
    answer.allowHeader = false;
}

void BlockResponder::Respond(const RequestView& request, Answer& answer) const {
    if (request.method != "GET" && request.method != "HEAD") {
        Error(answer, 405, "method not allowed: GET and HEAD only");
        answer.allowHeader = true;
        return;
    }
    const TargetParts target = SplitTarget(request.target);
    if (target.path == "/healthz") {
        Error(answer, 200, "ok");
        answer.kind = "health";
        return;
    }
    // The path is '/' and the feature's name. The size test also keeps an empty path from reaching
    // substr(1), which would throw.
    const FeatureInfo* feature = target.path.size() > 1 ? FindFeature(target.path.substr(1)) : nullptr;
    Parameters parameters;
    if (feature) {
        parameters = ReadParameters(target.query);
    } else if (options_.sinkhole) {
        // Reached only when the path names no feature, so a feature's own path keeps its meaning
        // in sinkhole mode too. The query is not read for parameters here; it stays part of the
        // blocked address.
        feature = options_.sinkhole;
        const std::string_view host = target.authority.empty() ? request.host : target.authority;
        if (host.empty()) return Error(answer, 400, "no host to name as blocked: the Host header is missing or empty");
        // An absolute-form target ("http://host/path") names its path after the scheme and the authority.
        std::string_view rest = request.target;
        if (!target.authority.empty()) rest = rest.substr(rest.find("://") + 3 + target.authority.size());
        parameters.verdict.url = "http://" + std::string(host) + std::string(rest.empty() ? "/" : rest);
    } else {
        return Error(answer, 404, "no such page; the features are:\n" + FeatureList());
    }

    Verdict verdict;
    const host::Language* language = nullptr;
    // One set serves the whole request: the languages compared below and the provider Block asks
    // for must belong together.
    const ProviderSet& set = providers_.Current();
    try {
        verdict = ParseVerdict(parameters.verdict, "");
        if (parameters.language) {
            const host::Language& asked = ParseLanguage(*parameters.language);
            // Compared by address, so set.languages must point to the same objects that
            // ParseLanguage returns. A language the set lacks is no error: negotiation decides
            // instead.
            if (std::find(set.languages.begin(), set.languages.end(), &asked) != set.languages.end()) language = &asked;
        }
    } catch (const ToolError& error) {
        return Error(answer, 400, error.what());
    }
    if (!language) language = NegotiateLanguage(request.acceptLanguage, set.languages);
    // Dereferenced below, so the default must be set for requests where negotiation finds nothing.
    if (!language) language = options_.defaultLanguage;
    Block(set, *feature, verdict, *language, request, answer);
}

void BlockResponder::Block(const ProviderSet& set, const FeatureInfo& feature, const Verdict& verdict,
                           const host::Language& language, const RequestView& request, Answer& answer) const {
    const AnswerChoice choice = ChooseAnswer(request.secFetchDest, request.accept, verdict.url);
    // Filled in before composing is known to succeed; if it fails, Error clears the language and
    // sets the kind to "error".
    answer.language = language.folder;
    answer.kind = KindName(choice.kind);
    answer.allowHeader = false;
    switch (choice.kind) {
    case AnswerKind::kPage: {
        IObject* provider = set.Page(feature, language);
        if (!provider) {
            // The log gets the cause, the client only a general sentence.
            log_(std::string(feature.name) + " (" + language.folder + "): no page: " + set.Failure(feature, language));
            return Error(answer, 500, "the block page could not be composed");
        }
        // Composed in the body's own room when it has enough: nothing allocated for a page like the last.
        const oru::ResultCode code = ComposeWithProvider(*provider, feature, verdict, answer.body);
        if (oru::Failed(code)) {
            log_(std::string(feature.name) + " (" + language.folder +
                 "): the module composed no page: " + DescribeResult(code));
            return Error(answer, 500, "the block page could not be composed");
        }
        answer.status = options_.pageStatus;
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
        // Both are filled by the call and read only after its result code is checked; the type
        // arrives as UTF-16 and is converted for the header.
        oru::ByteBuffer body;
        oru::string16_t type;
        const oru::ResultCode code = set.resources->ComposeBlockedResource(&resource, 0, &body, &type);
        if (oru::Failed(code)) {
            log_(std::string(feature.name) + ": the module composed no placeholder: " + DescribeResult(code));
            return Error(answer, 500, "the placeholder could not be composed");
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
        // Compact, on one line. The url may hold bytes that are not UTF-8 after percent-decoding:
        // the replace handler writes U+FFFD for them, where the default one would throw.
        const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Fixed, unlike the page's status, which follows options_.pageStatus.
        answer.status = 403;
        answer.contentType = "application/json";
        answer.body.assign(text.data(), text.size());
        return;
    }
    }
    // Reached only by a kind the switch has no case for.
    Error(answer, 500, "unknown answer");
}

} // namespace blockpage::tool
