#include "server/responder/request_parameters.h"

#include "server/responder/query_string.h"

namespace blockpage::server {

namespace {

// "raw-url=" as the last parameter takes the rest of the query as the address, '&' and '=' included, for
// redirectors that put the address in unencoded (squidGuard's %u): only percent-escapes are decoded.
// "verbatim-url=" takes the rest as it is, nothing decoded, for peers that hand the address over as the browser
// sent it, its own escapes kept (Privoxy's $0).
constexpr std::string_view kRawUrl = "raw-url=";
constexpr std::string_view kVerbatimUrl = "verbatim-url=";

} // namespace

std::size_t TheRestAt(std::string_view query) noexcept {
    for (std::size_t at = 0; at < query.size(); at = query.find('&', at) + 1) {
        const std::string_view rest = query.substr(at);
        if (rest.starts_with(kRawUrl) || rest.starts_with(kVerbatimUrl)) return at;
        if (query.find('&', at) == std::string_view::npos) break;
    }
    return std::string_view::npos;
}

RequestParameters ReadParameters(std::string_view query) {
    RequestParameters parameters;
    pages::VerdictTexts& verdict = parameters.verdict;
    std::optional<std::string> lastUrl;
    if (const std::size_t at = TheRestAt(query); at != std::string_view::npos) {
        const std::string_view rest = query.substr(at);
        lastUrl = rest.starts_with(kRawUrl) ? PercentDecode(rest.substr(kRawUrl.size()))
                                            : std::string(rest.substr(kVerbatimUrl.size()));
        query = query.substr(0, at);
    }
    for (auto& [name, value] : ParseQuery(query)) {
        if (name == "url")
            verdict.url = std::move(value);
        else if (name == "html-quoted-url") // Squid's %u
            verdict.url = HtmlUnquote(value);
        else if (name == "lang")
            parameters.language = std::move(value);
        else if (name == "action")
            parameters.action = std::move(value);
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
        else if (name == "rule")
            parameters.reason.rule = std::move(value);
        else if (name == "list")
            parameters.reason.list = std::move(value);
        else if (name == "group")
            parameters.reason.group = std::move(value);
        // Other parameters (a redirector's client address, say) are not the verdict's.
    }
    if (lastUrl) verdict.url = std::move(lastUrl);
    return parameters;
}

} // namespace blockpage::server
