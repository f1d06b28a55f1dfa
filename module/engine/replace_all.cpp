/*
 * Replaces a token throughout a page by one of two routes, chosen by length. A value no longer
 * than the token is written into the page's own buffer, while a longer one is built up in a second
 * string that then takes the page's place. With an empty token, or one that does not occur, the
 * page stays untouched.
 */
#include "engine/replace_all.h"

#include "engine/token_search.h"

#include <cstring>

namespace cf::helpers {

void ReplaceAll(oru::string8_t& page, std::string_view token, std::string_view value) {
    if (token.empty()) return;
    const std::string_view text = View(page);
    const TokenSearch search(token);
    std::size_t first = search.Find(text, 0);
    if (first == std::string_view::npos) return;

    if (value.size() <= token.size()) {
        // Shrinks or keeps the length: compact in place, left to right.
        char* out = page.data() + first;
        // As value is no longer than token, out never passes the bytes still to be searched.
        // "aXXbXXc" with XX becoming Y ends as "aYbYc", cut to 5 bytes. Neither token nor value
        // may view page's buffer.
        std::size_t from = first;
        while (from != std::string_view::npos) {
            if (!value.empty()) std::memcpy(out, value.data(), value.size());
            out += value.size();
            const std::size_t after = from + token.size();
            const std::size_t next = search.Find(text, after);
            const std::size_t keep = (next == std::string_view::npos ? text.size() : next) - after;
            if (keep) std::memmove(out, page.data() + after, keep);
            out += keep;
            from = next;
        }
        page.resize(static_cast<std::size_t>(out - page.data()));
        return;
    }

    std::size_t count = 0;
    for (std::size_t at = first; at != std::string_view::npos; at = search.Find(text, at + token.size()))
        ++count;
    oru::string8_t result(page.allocator());
    // value is longer than token here, so the difference cannot wrap: 5 bytes of text with two
    // hits, each one byte longer, reserve 7.
    result.reserve_extra(text.size() + count * (value.size() - token.size()));
    std::size_t from = 0;
    for (std::size_t at = first; at != std::string_view::npos; at = search.Find(text, at + token.size())) {
        result.append(text.data() + from, at - from);
        result.append(value.data(), value.size());
        from = at + token.size();
    }
    result.append(text.data() + from, text.size() - from);
    page = std::move(result);
}

} // namespace cf::helpers
