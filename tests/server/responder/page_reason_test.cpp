// The reason a page shows: our own rule=, list= and group= values checked (a bad one named in a 400), values a
// trusted filter hands over cleaned, and the reason part through the block responder with the module and the
// samples: each line where given and only then, escaped, labelled in the page's language, from parameters,
// e2guardian's query and a trusted ICAP client, and the reference id on every page and in the answer.
#include "../../support/samples.h"
#include "module_responder.h"
#include "server/responder/page_reason.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace server = blockpage::server;

// An argument left out stays std::nullopt, which is not the same as an empty string: P("r", "")
// gives a list parameter that is present but empty, P("r") gives none. Both have to end as no
// value.
server::ReasonParameters P(std::optional<std::string> rule = std::nullopt,
                           std::optional<std::string> list = std::nullopt,
                           std::optional<std::string> group = std::nullopt) {
    server::ReasonParameters parameters;
    parameters.rule = std::move(rule);
    parameters.list = std::move(list);
    parameters.group = std::move(group);
    return parameters;
}

// The expected result. It holds plain strings, so a value that was not given and one that was
// blank look the same here: empty.
server::PageReason R(std::string rule = {}, std::string list = {}, std::string group = {}) {
    server::PageReason reason;
    reason.rule = std::move(rule);
    reason.list = std::move(list);
    reason.group = std::move(group);
    return reason;
}

// Runs ParseReason over a table of parameter sets. A value either comes through with its outer
// blanks trimmed and its markup untouched, or the whole set is refused with one message that
// starts with the parameter's name. Rule is looked at before list and list before group, which the
// last case pins by making both list and group bad and expecting list.
TEST(PageReason, OurOwnValuesAreCheckedAndTheFirstBadOneNamed) {
    struct Case {
        const char* name;
        server::ReasonParameters given;
        std::string error; // empty: taken
        // Compared when error is empty; a refused case leaves it at its default.
        server::PageReason taken = R();
    };
    // Exactly the limit, so it must pass, while the same string with one more byte must fail. The
    // message spells out 256, so changing kReasonValueLimit means changing the expected text too.
    const std::string longest(server::kReasonValueLimit, 'r');
    const Case cases[] = {
        {"none", P(), ""},
        {"each", P("dstdomain .casino.test", "gambling", "staff"), "",
         R("dstdomain .casino.test", "gambling", "staff")},
        {"blanks around go, an empty value is none", P(" r  ", "", "  "), "", R("r")},
        {"a tab is a control character", P("a\tb"),
         "rule: holds a control character or one that reorders or hides text"},
        {"markup is kept, for the part to escape", P("<b>&\"'</b>"), "", R("<b>&\"'</b>")},
        {"letters of any script", P("Glücksspiel", "\xD8\xA3\xD9\x84\xD8\xB9\xD8\xA7\xD8\xA8", "\xE7\xAE\xA1"), "",
         R("Glücksspiel", "\xD8\xA3\xD9\x84\xD8\xB9\xD8\xA7\xD8\xA8", "\xE7\xAE\xA1")},
        {"the longest", P(longest), "", R(longest)},
        {"one byte longer", P(longest + "r"), "rule: longer than 256 bytes"},
        {"a line feed", P(std::nullopt, "a\nb"), "list: holds a control character or one that reorders or hides text"},
        {"a NUL", P(std::nullopt, std::nullopt, std::string("a\0b", 3)),
         "group: holds a control character or one that reorders or hides text"},
        {"DEL", P("a\x7F"), "rule: holds a control character or one that reorders or hides text"},
        {"a C1 control", P("a\xC2\x85"), "rule: holds a control character or one that reorders or hides text"},
        {"right-to-left override", P("\xE2\x80\xAEtxt.exe"),
         "rule: holds a control character or one that reorders or hides text"},
        {"zero-width space", P("a\xE2\x80\x8B"), "rule: holds a control character or one that reorders or hides text"},
        {"Arabic letter mark", P("a\xD8\x9C"), "rule: holds a control character or one that reorders or hides text"},
        {"byte order mark", P("\xEF\xBB\xBFr"), "rule: holds a control character or one that reorders or hides text"},
        {"not UTF-8", P("\xFF"), "rule: not UTF-8"},
        {"an overlong form", P("\xC0\xAF"), "rule: not UTF-8"},
        {"cut short", P("a\xE2\x80"), "rule: not UTF-8"},
        {"a surrogate", P("\xED\xA0\x80"), "rule: not UTF-8"},
        {"the first bad one is named", P("ok", "\x01", "\xFF"),
         "list: holds a control character or one that "
         "reorders or hides text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = server::ParseReason(c.given);
        // A fatal check, because the lines below read either the error or the value, and reading
        // the wrong one would make no sense. The message prints the parser's error when a case
        // that should pass is refused.
        ASSERT_EQ(parsed.Ok(), c.error.empty()) << (parsed.Ok() ? "" : parsed.Error());
        if (!parsed) {
            EXPECT_EQ(parsed.Error(), c.error);
            continue;
        }
        EXPECT_EQ(parsed->rule, c.taken.rule);
        EXPECT_EQ(parsed->list, c.taken.list);
        EXPECT_EQ(parsed->group, c.taken.group);
    }
}

// The counterpart to the test above: CleanReasonValue has no way to fail, so what ParseReason
// would refuse is dropped, replaced or cut here, and the rest of the value is still shown.
TEST(PageReason, AFiltersValuesAreCleanedNotRefused) {
    const std::string longest(server::kReasonValueLimit, 'a');
    // Some literals are split because a hex escape takes in every hex digit after it: "\x7Fd"
    // would be read as one character. The string with a NUL passes its length, 10, or it would end
    // at the NUL. In the case where the limit falls inside a character, 255 letters and a two-byte
    // é make 257 bytes; cutting at 256 would leave half the é, so 255 bytes remain. The 300
    // dropped bytes before "r" show that the limit counts what is kept.
    const struct {
        const char* name;
        std::string given;
        std::string clean;
    } cases[] = {
        {"as it is", "Banned site: casino.test", "Banned site: casino.test"},
        {"control bytes dropped",
         std::string("a\r\nb\0c\x7F"
                     "d\xC2\x85",
                     10),
         "abcd"},
        {"bidirectional and invisible characters dropped",
         "\xE2\x80\xAE"
         "exe.txt\xE2\x80\x8B\xEF\xBB\xBF",
         "exe.txt"},
        {"bytes not UTF-8 as U+FFFD",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"blanks around go", " \t r \t", "r"},
        {"cut at the limit", longest + "b", longest},
        {"cut before a character the limit falls in", std::string(server::kReasonValueLimit - 1, 'a') + "\xC3\xA9",
         std::string(server::kReasonValueLimit - 1, 'a')},
        {"what is dropped does not count", std::string(300, '\x01') + "r", "r"},
        {"markup kept, for the part to escape", "<script>", "<script>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::CleanReasonValue(c.given), c.clean);
    }
}

// Rebuilds the responder with reason labels on top of what the base fixture sets up, so the cases
// see the reason part in real sample pages.
class ReasonThroughTheResponder : public blockpage::test::ModuleResponderTest {
protected:
    void SetUp() override {
        // Has to come first: Responder() below builds on the fixture's state.
        ModuleResponderTest::SetUp();
        labels_ = std::make_unique<server::ReasonLabels>(blockpage::test::SamplesFolder() / "translations");
        server::ResponderOptions options;
        // The options take a plain pointer, so labels_ must live as long as the responder that
        // uses it.
        options.reasonLabels = labels_.get();
        responder_ = Responder(options);
    }

    // Sends one GET through the responder. Method, target and host are overwritten in a copy of
    // the given view; its other fields, such as the ICAP values or secFetchDest, reach the
    // responder as the case set them.
    server::Answer Get(const std::string& target, const server::RequestView& given = {}) const {
        server::RequestView view = given;
        view.method = "GET";
        view.target = target;
        view.host = "a.test";
        server::Answer answer;
        responder_->Respond(view, answer);
        return answer;
    }

    // Declared before responder_, so it is destroyed after it; the responder's options point to
    // these labels.
    std::unique_ptr<server::ReasonLabels> labels_;
    std::unique_ptr<server::BlockResponder> responder_;
};

// Checks the part's exact markup for each source of a reason. A value from e2guardian or the ICAP
// client replaces our parameter of the same name, while a parameter of ours that they leave unset
// still shows, as list=ours does beside e2guardian's REASON.
TEST_F(ReasonThroughTheResponder, EachLineWhereGivenAndTheReferenceAlways) {
    const std::string address = "url=http%3A%2F%2Fcasino.test%2F";
    // The samples' reason line, then the part, then the details list's end.
    const std::string before = "</dd>\n";
    struct Case {
        const char* name;
        std::string target;
        server::RequestView view;
        // Empty means that the reference's line must directly follow the samples' own reason line.
        std::string lines; // the part's lines but the reference's
        std::string referenceLabel = "Reference";
    };
    // Stands for a request from the ICAP client, with the blocked address in the view and not in
    // the target. The line break and the override in the rule are dropped but the space stays,
    // giving "dstdomain .casino.test"; the list's markup is kept and then escaped; the lone \xFF
    // byte of the group becomes U+FFFD.
    server::RequestView icap;
    icap.blockedUrl = "http://casino.test/";
    icap.filterRule = "dstdomain\r\n .casino.test\xE2\x80\xAE";
    icap.filterList = "gambling <b>";
    icap.filterGroup = "\xFF";
    const Case cases[] = {
        {"nothing given: no line but the reference's", "/web-site-control?" + address, {}, ""},
        {"each parameter, escaped",
         "/web-site-control?" + address + "&rule=%3Cb%3Edomains%3C%2Fb%3E%20%26%20%22more%22&list=gambling&group=staff",
         {},
         "<dt>Rule</dt><dd><bdi>&lt;b&gt;domains&lt;/b&gt; &amp; &quot;more&quot;</bdi></dd><dt>List</dt><dd><bdi>"
         "gambling</bdi></dd><dt>Filter group</dt><dd><bdi>staff</bdi></dd>"},
        {"one alone", "/anti-malware?" + address + "&list=malware", {}, "<dt>List</dt><dd><bdi>malware</bdi></dd>"},
        {"an empty value is none", "/anti-malware?" + address + "&rule=&list=%20", {}, ""},
        {"in the page's language, right to left",
         "/anti-phishing?" + address + "&group=%D7%AA%D7%9C%D7%9E%D7%99%D7%93%D7%99%D7%9D&lang=he",
         {},
         "<dt>קבוצת סינון</dt><dd><bdi>תלמידים</bdi></dd>",
         "אסמכתה"},
        {"e2guardian's reason and filter group, its own winning over ours",
         "/web-site-control?rule=ours&list=ours?DENIEDURL==http%3a%2f%2fcasino%2etest%2f::IP==127.0.0.1::USER==::"
         "FILTERGROUP==pupils::CATEGORIES==::REASON==Banned%20site%3a%20%3ccasino%2etest%3e",
         {},
         "<dt>Rule</dt><dd><bdi>Banned site: &lt;casino.test&gt;</bdi></dd><dt>List</dt><dd><bdi>ours</bdi></dd>"
         "<dt>Filter group</dt><dd><bdi>pupils</bdi></dd>"},
        {"e2guardian's, standard delimiters, in German",
         "/web-site-control?lang=de&DENIEDURL=http%3a%2f%2fcasino%2etest%2f&IP=127.0.0.1&USER=&FILTERGROUP=staff&"
         "CATEGORIES=&REASON=Banned%20site",
         {},
         "<dt>Regel</dt><dd><bdi>Banned site</bdi></dd><dt>Filtergruppe</dt><dd><bdi>staff</bdi></dd>",
         "Referenz"},
        {"a trusted ICAP client's, cleaned", "/web-site-control?rule=ours", icap,
         "<dt>Rule</dt><dd><bdi>dstdomain .casino.test</bdi></dd><dt>List</dt><dd><bdi>gambling &lt;b&gt;</bdi></dd>"
         "<dt>Filter group</dt><dd><bdi>\xEF\xBF\xBD</bdi></dd>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const server::Answer answer = Get(c.target, c.view);
        ASSERT_EQ(answer.status, 403u) << std::string(answer.body.data(), answer.body.size());
        ASSERT_EQ(answer.kind, "page");
        ASSERT_EQ(answer.reference.size(), 11u);
        const std::string page(answer.body.data(), answer.body.size());
        // One unbroken string from the end of the samples' line to the closing </dl>. Finding it
        // proves the order of the lines and also that no unexpected line stands between them,
        // which separate searches would not.
        const std::string part = before + c.lines + "<dt>" + c.referenceLabel + "</dt><dd><code dir=\"ltr\">" +
                                 answer.reference + "</code></dd></dl>";
        EXPECT_NE(page.find(part), std::string::npos) << page.substr(page.find("<dl>"), 900);
        // A marker still in the page would mean that a placeholder was not filled in.
        EXPECT_EQ(page.find("<!--blockpage:"), std::string::npos);
    }
}

// The same messages as from ParseReason, now as the whole body of a 400. The parameters are
// percent-decoded before the check: %C3 opens a two-byte character that %28 cannot continue, so
// that group is not UTF-8.
TEST_F(ReasonThroughTheResponder, ABadValueOfOursIsA400NamingIt) {
    const struct {
        std::string query;
        std::string line;
    } cases[] = {
        {"rule=a%0Ab", "rule: holds a control character or one that reorders or hides text"},
        {"list=%E2%80%AEexe", "list: holds a control character or one that reorders or hides text"},
        {"group=%C3%28", "group: not UTF-8"},
        {"rule=" + std::string(257, 'r'), "rule: longer than 256 bytes"},
        // After e2guardian's query too: the parameters written into its address are ours.
        {"group=%FF?DENIEDURL==a::REASON==r", "group: not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The url is valid in each case, so the 400 can come from nothing but the reason value
        // after it.
        const server::Answer answer = Get("/web-site-control?url=http://a.test/&" + c.query);
        EXPECT_EQ(answer.status, 400u);
        EXPECT_EQ(std::string(answer.body.data(), answer.body.size()), c.line + "\n");
        // A refusal is not a block page and carries no reference.
        EXPECT_TRUE(answer.reference.empty());
    }
}

// Ties the reference in the answer to the one printed in the page, then checks that answers of
// another kind leave it empty.
TEST_F(ReasonThroughTheResponder, EveryPageHasAReferenceOfItsOwnAndNoOtherAnswerHasOne) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const server::Answer answer = Get("/anti-phishing?url=http://a.test/");
        const std::string page(answer.body.data(), answer.body.size());
        ASSERT_NE(page.find("<code dir=\"ltr\">" + answer.reference + "</code>"), std::string::npos);
        // insert() reports false in second when the value is already there, so one repeat among
        // the 2000 pages fails the test and prints the reference.
        ASSERT_TRUE(seen.insert(answer.reference).second) << answer.reference;
    }
    // These destinations get something other than a page. The rule in the query is valid, so it
    // must neither turn the answer into a page nor give it a reference.
    for (const char* dest : {"image", "embed", "script"}) {
        SCOPED_TRACE(dest);
        server::RequestView view;
        view.secFetchDest = dest;
        const server::Answer answer = Get("/anti-phishing?url=http://a.test/&rule=r", view);
        EXPECT_NE(answer.kind, "page");
        EXPECT_TRUE(answer.reference.empty());
    }
}

} // namespace
