#include "server/responder/form_origin.h"

#include <algorithm>

namespace blockpage::server {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

} // namespace

std::string OriginOf(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return {};
    const std::string scheme = Lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return {};
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    std::string host = Lower(authority);
    const std::string defaultPort = scheme == "http" ? ":80" : ":443";
    if (host.ends_with(defaultPort)) host.resize(host.size() - defaultPort.size());
    return scheme + "://" + host;
}

std::string OriginOfHost(std::string_view scheme, std::string_view host) {
    return OriginOf(std::string(scheme) + "://" + std::string(host) + "/");
}

std::string PageOrigin(const RequestView& request) {
    return request.blockedUrl.empty() ? OriginOfHost(request.scheme, request.host) : OriginOf(request.blockedUrl);
}

bool PostedFrom(const RequestView& request, std::string_view origin) {
    // A browser that sends Sec-Fetch-Site (no page can set it) says same-origin; its Origin is then the page's, or
    // "null" or none (the page's Referrer-Policy: no-referrer makes it so). Without Sec-Fetch-Site the Origin must
    // be the page's.
    const std::string sent = Lower(request.origin);
    if (origin.empty()) return false;
    if (request.secFetchSite.empty()) return sent == origin;
    return request.secFetchSite == "same-origin" && (sent == origin || sent == "null" || sent.empty());
}

} // namespace blockpage::server
