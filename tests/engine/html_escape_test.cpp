// Escaping into the arena gives the same bytes as the string form, and no copy when nothing needs escaping.
#include "engine/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cf::helpers::EscapeHtml;
using cf::helpers::ScratchArena;

TEST(HtmlEscape, ArenaFormMatchesStringForm) {
    struct Row {
        std::string text;
        std::string escaped;
    };
    // The fourth row gives its length because a zero byte would end the literal. The last splits
    // its literal so that b is not read as a hex digit; its complete sequence E2 80 AE is escaped
    // byte by byte, while the cut-off E2 80 passes unchanged.
    const Row rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"<a href=\"x\">'&'</a>", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
        {std::string("a\0<b", 4), "a&#37;00&lt;b"},
        {"&amp;", "&amp;amp;"},
        {"%U% $K\x7f", "&#37;U&#37; &#36;K&#37;7F"},
        {"a\xe2\x80\xae"
         "b\xe2\x80",
         "a&#37;E2&#37;80&#37;AEb\xe2\x80"},
    };
    ScratchArena arena;
    for (const Row& row : rows) {
        const oru::string8_t s = EscapeHtml(row.text);
        EXPECT_EQ(std::string(s.data(), s.size()), row.escaped);
        EXPECT_EQ(EscapeHtml(arena, row.text), row.escaped);
        EXPECT_EQ(cf::helpers::EscapedLength(row.text), row.escaped.size());
    }
}

TEST(HtmlEscape, NothingToEscapeIsNotCopied) {
    ScratchArena arena;
    const std::string url = "http://example.test/path?q=1";
    EXPECT_EQ(EscapeHtml(arena, url).data(), url.data());
    // The shortened string is a temporary that dies with this statement, so digest stays readable
    // only because the suffix's angle brackets force a copy into the arena.
    const std::string_view digest = EscapeHtml(arena, url.substr(0, 10), "<...>");
    EXPECT_EQ(digest, "http://exa&lt;...&gt;");
}

} // namespace
