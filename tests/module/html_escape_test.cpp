// HTML escaping of traffic texts: the five characters as references, every other byte copied.
#include "support/text.h"

#include <helpers/text/html_escape.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeHtml, Table) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"\"", "&quot;"},
        {"'", "&#39;"},
        {"&amp;", "&amp;amp;"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"http://a/?q=1&r=\"2\"", "http://a/?q=1&amp;r=&quot;2&quot;"},
        {"<...>", "&lt;...&gt;"},
        {"a\0<\0b"s, "a\0&lt;\0b"s},
        {"caf\xc3\xa9 \xe2\x80\xae \xff", "caf\xc3\xa9 \xe2\x80\xae \xff"},
        {"%URLTOREPORT% $Reason", "%URLTOREPORT% $Reason"},
        {std::string(3000, '<'),
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i)
                 s += "&lt;";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        const oru::string8_t escaped = cf::helpers::EscapeHtml(c.text);
        EXPECT_EQ(module_test::Std(escaped), c.escaped) << c.text.substr(0, 40);
        EXPECT_EQ(escaped.allocator(), nullptr);
        EXPECT_EQ(escaped.data()[escaped.size()], '\0');
    }
}

} // namespace
