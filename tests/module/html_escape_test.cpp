// Escaping of traffic texts: markup and token characters as references, controls and invisible format characters
// percent-encoded, every other byte copied.
#include "support/text.h"

#include "../support/test_texts.h"

#include <engine/html_escape.h>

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
        // No token can be formed from a verdict text.
        {"%URLTOREPORT% $Reason", "&#37;URLTOREPORT&#37; &#36;Reason"},
        {"%%$$", "&#37;&#37;&#36;&#36;"},
        // C0 controls and DEL; space and the bytes above DEL stay.
        {"a\0<\0b"s, "a&#37;00&lt;&#37;00b"s},
        {"\t\r\n\x1f \x7f~\x80\xff", "&#37;09&#37;0D&#37;0A&#37;1F &#37;7F~\x80\xff"},
        // Bidirectional and invisible format characters, at the edges of each range, and their neighbours.
        {"caf\xc3\xa9 \xe2\x80\xae \xff", "caf\xc3\xa9 &#37;E2&#37;80&#37;AE \xff"},
        {"\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa0\xe2\x81\xa9\xd8\x9c\xef\xbb\xbf",
         "&#37;E2&#37;80&#37;8B&#37;E2&#37;80&#37;8F&#37;E2&#37;80&#37;AA&#37;E2&#37;81&#37;A0&#37;E2&#37;81&#37;A9"
         "&#37;D8&#37;9C&#37;EF&#37;BB&#37;BF"},
        {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xaa\xd8\x9b\xef\xbb\xbe\xe2\x82\xac",
         "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xaa\xd8\x9b\xef\xbb\xbe\xe2\x82\xac"},
        // Sequences cut short are copied.
        {"a\xe2\x80", "a\xe2\x80"},
        {"a\xd8", "a\xd8"},
        {"\xef\xbb", "\xef\xbb"},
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
        EXPECT_EQ(module_test::Std(escaped), blockpage::test::ReferenceEscapeHtml(c.text)) << c.text.substr(0, 40);
    }
}

} // namespace
