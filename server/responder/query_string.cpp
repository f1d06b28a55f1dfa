/*
 * Takes request text apart, moving from left to right. ParseQuery and ParseForm share ParsePairs,
 * which cuts at '&' and the first '=' before it decodes, so an escaped %26 or %3D stays inside its
 * name or value. HtmlUnquote undoes a separate layer of quoting and does no percent-decoding.
 * SplitTarget decodes nothing and returns views, so the target's text must outlive them.
 */
#include "server/responder/query_string.h"

#include "server/ops/hex_digit.h"

#include <algorithm>

namespace blockpage::server {

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: in "a%4" the '%' is at 1 and 1 + 2 is not below 3,
        // so it is copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                // With the loop's own step this passes the whole escape, so a decoded '%' never
                // starts another: %2541 gives %41.
                i += 2;
                continue;
            }
        }
        decoded.push_back(c);
    }
    return decoded;
}

namespace {

std::vector<std::pair<std::string, std::string>> ParsePairs(std::string_view query, bool plusIsSpace) {
    const auto decode = [plusIsSpace](std::string_view text) {
        if (!plusIsSpace || text.find('+') == std::string_view::npos) return PercentDecode(text);
        std::string spaced(text);
        // Done before decoding, so that only a written '+' becomes a space: a+b%2Bc gives "a b+c".
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        return PercentDecode(spaced);
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // Skips what "&&" or a leading '&' leaves; "=x" is not empty and gives a pair with an
        // empty name.
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        pairs.emplace_back(decode(pair.substr(0, equals)),
                           equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1)));
    }
    return pairs;
}

} // namespace

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
    return ParsePairs(query, false);
}

std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body) {
    return ParsePairs(body, true);
}

std::string HtmlUnquote(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}, {"&#39;", '\''}};
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            bool matched = false;
            // What a match appends is not scanned again, so one layer of quoting goes: &amp;lt;
            // gives &lt;.
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    plain.push_back(c);
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            if (text.substr(i, 2) == "&#") {
                std::size_t j = i + 2;
                // At most three spaces here and three digits below, so value stays under 1000 and
                // cannot overflow; &#256; is copied unchanged.
                while (j < text.size() && j < i + 5 && text[j] == ' ')
                    ++j;
                unsigned value = 0;
                std::size_t digits = 0;
                while (j < text.size() && digits < 3 && text[j] >= '0' && text[j] <= '9') {
                    value = value * 10 + static_cast<unsigned>(text[j] - '0');
                    ++j;
                    ++digits;
                }
                if (digits > 0 && value < 256 && j < text.size() && text[j] == ';') {
                    plain.push_back(static_cast<char>(value));
                    i = j + 1;
                    continue;
                }
            }
        }
        plain.push_back(text[i]);
        ++i;
    }
    return plain;
}

TargetParts SplitTarget(std::string_view target) {
    TargetParts parts;
    if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        const std::string_view rest = target.substr(scheme + 3);
        const std::size_t slash = rest.find_first_of("/?#");
        parts.authority = rest.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // The fragment goes first, so a '?' inside it starts no query.
    target = target.substr(0, target.find('#'));
    const std::size_t question = target.find('?');
    parts.path = target.substr(0, question);
    if (parts.path.empty()) parts.path = "/";
    if (question != std::string_view::npos) parts.query = target.substr(question + 1);
    return parts;
}

} // namespace blockpage::server
