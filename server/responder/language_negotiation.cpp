/*
 * Splits an Accept-Language header into weighted tags, sorts them, and returns the first one that
 * a translation folder serves. ParseTags does the splitting and sorting with Weight's help;
 * NegotiateLanguage walks the result and asks Folder for a match. Each tag is tried whole and then
 * by its primary part before the next tag gets its turn, so the reader's order counts for more
 * than the closeness of a match.
 */
#include "server/responder/language_negotiation.h"

#include "pages/ascii_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace blockpage::server {

using pages::LowerAscii;
using pages::TrimBlanks;

namespace {

struct WeightedTag {
    std::string tag; // lower case
    int weight;      // q times 1000
};

// q=0.8 as 800; anything unreadable counts as 0 (not acceptable).
int Weight(std::string_view value) noexcept {
    value = TrimBlanks(value);
    if (value.empty() || (value[0] != '0' && value[0] != '1')) return 0;
    int weight = (value[0] - '0') * 1000;
    if (value.size() > 1) {
        if (value[1] != '.') return 0;
        int scale = 100;
        // Each digit adds its share of a thousand: "0.85" gives 0 + 8 * 100 + 5 * 10 = 850. At
        // most three digits are read, as scale runs 100, 10, 1.
        for (std::size_t i = 2; i < value.size() && i < 5; ++i) {
            if (value[i] < '0' || value[i] > '9') return 0;
            weight += (value[i] - '0') * scale;
            scale /= 10;
        }
    }
    // "1.5" adds up to 1500; the cap keeps it from outranking a tag that gives no q.
    return std::min(weight, 1000);
}

std::vector<WeightedTag> ParseTags(std::string_view header) {
    std::vector<WeightedTag> tags;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        int weight = 1000;
        if (const std::size_t semicolon = item.find(';'); semicolon != std::string_view::npos) {
            std::string_view parameter = TrimBlanks(item.substr(semicolon + 1));
            item = item.substr(0, semicolon);
            weight = parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '='
                         ? Weight(parameter.substr(2))
                         : 0;
        }
        item = TrimBlanks(item);
        if (item.empty() || weight <= 0) continue;
        std::string tag = LowerAscii(item);
        // Some clients write "pt_BR"; with the hyphen it can equal a folder named "pt-br".
        std::replace(tag.begin(), tag.end(), '_', '-');
        tags.push_back({std::move(tag), weight});
    }
    // Stable, so that equal weights keep the header's order: "de, en;q=0.8, fr" becomes de, fr,
    // en.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const WeightedTag& a, const WeightedTag& b) { return a.weight > b.weight; });
    return tags;
}

const host::Language* Folder(std::string_view tag, std::span<const host::Language* const> available) {
    for (const host::Language* language : available) {
        if (LowerAscii(language->folder) == tag) return language;
    }
    return nullptr;
}

} // namespace

const host::Language* NegotiateLanguage(std::string_view acceptLanguage,
                                        std::span<const host::Language* const> available) {
    for (const WeightedTag& wanted : ParseTags(acceptLanguage)) {
        if (wanted.tag == "*") continue;
        if (const host::Language* exact = Folder(wanted.tag, available)) return exact;
        // The cut is at the first dash, so "zh-hant-tw" falls back straight to "zh" and "zh-hant"
        // is not tried.
        const std::size_t dash = wanted.tag.find('-');
        if (dash == std::string::npos) continue;
        if (const host::Language* primary = Folder(std::string_view(wanted.tag).substr(0, dash), available)) {
            return primary;
        }
    }
    return nullptr;
}

} // namespace blockpage::server
