// The server's side of passes: the continue form's table of refusals (another site, another target, a verdict
// that blocks, no client) beside the passes it gives, and what a request's pass cookie then gets.
#include <server/passes/pass_gate.h>

#include <gtest/gtest.h>

namespace blockpage::server::passes {
namespace {

using namespace std::chrono_literals;

// The authority reads its time through a function that returns now_, so passes are made and
// checked at this one moment and do not run out during a test.
constexpr std::int64_t kNow = 1'800'000'000;

// The secret is the same on each call, so the passes do not depend on a random key.
PassKey Key() {
    PassKey::Secret secret{};
    secret.fill(4);
    return PassKey(secret);
}

// The members are built in the order they are declared: the clock value and the log come before
// the authority and the gate whose functions use them, and the authority before the gate that is
// given it. Each test gets a new fixture, so its counters start at 0.
class Gate : public ::testing::Test {
protected:
    // Category 5 of web-site-control is the one thing that warns. Category 6 and the other
    // features therefore stand for verdicts that block. The parse result is used unchecked, so the
    // rule's text must stay valid.
    static WarnRules Rules() {
        std::string error;
        return WarnRules({*ParseWarnRule("web-site-control:5", error)});
    }
    std::int64_t now_ = kNow;
    std::vector<std::string> logged_;
    // The second key is left empty, and the 900 s are the lifetime that the tests find again as
    // Max-Age=900.
    PassAuthority authority_{PassKeys{Key(), std::nullopt}, Rules(), 900s, [this] { return now_; }};
    // Only the kind is kept, not the full line, so the tests can look for a reason without knowing
    // the client or address in the text.
    PassGate gate_{authority_, [this](const std::string& kind, const std::string&) { logged_.push_back(kind); }};

    // The responder's pages as the gate asks for them: what it asked for last, answered as a page.
    struct Pages final : PageAnswers {
        struct Asked {
            std::string feature;
            std::string url;
            std::vector<std::string> categories;
            bool warn = false;
            unsigned status = 0;
        };
        // AnswerPage is const, so the record of what was asked can grow only if it is mutable.
        mutable std::vector<Asked> asked;
        void AnswerPage(const RequestView&, std::string_view feature, const RequestParameters& parameters, bool warn,
                        unsigned status, Answer& answer) const override {
            // "(none)" keeps a verdict without an address apart from one whose address is empty,
            // which one of the refusals expects.
            asked.push_back({std::string(feature), parameters.verdict.url.value_or("(none)"),
                             parameters.verdict.categories, warn, status});
            SetTextAnswer(answer, status, "the page");
            answer.contentType = "text/html; charset=utf-8";
        }
    };
    Pages pages_;

    // A continue post as the front end hands it on.
    struct Post {
        // The defaults describe a post that is accepted: made in place, from the site's own page,
        // with a verdict that warns and a client named. A test changes only what it is about.
        std::string blockedUrl = "http://site.test/.blockpage/continue"; // empty: over HTTP, to the server itself
        std::string target = "/web-site-control?category=5:1&action=warn";
        std::string host = "site.test";
        std::string scheme = "http";
        std::string origin = "http://site.test";
        std::string secFetchSite = "same-origin";
        std::string client = "127.0.0.1";
        std::string body = "url=http%3A%2F%2Fsite.test%2Fpage%3Fq%3D1";
    };

    // The handler is called directly, so the choice of the route is not part of these tests. The
    // request's path comes from the blocked address for a post made in place, and from the target
    // when there is no blocked address.
    Answer Continue(const Post& post) {
        RequestView view;
        view.method = "POST";
        view.scheme = post.scheme;
        view.target = post.target;
        view.host = post.host;
        view.origin = post.origin;
        view.secFetchSite = post.secFetchSite;
        view.client = post.client;
        view.formBody = post.body;
        view.blockedUrl = post.blockedUrl;
        Answer answer;
        const Route route = gate_.ContinueRoute();
        route.handler(
            RouteRequest{view, SplitTarget(post.blockedUrl.empty() ? post.target : post.blockedUrl), "POST", &pages_},
            answer);
        return answer;
    }

    // A field that is missing gives the same empty string as one with an empty value. Where a name
    // occurs twice, the first one counts.
    static std::string Field(const Answer& answer, std::string_view name) {
        for (const AnswerField& field : answer.fields) {
            if (field.name == name) return field.value;
        }
        return {};
    }

    // What a blocked request to url from client with this Cookie field gets.
    WarnGate::Decision Decide(const std::string& cookie, const std::string& client = "127.0.0.1",
                              const std::string& url = "http://site.test/image.png",
                              std::vector<pages::CategoryMatch> categories = {{5, 1}}, bool warn = true) {
        // The same address goes into the request and into the verdict, so a case on another host
        // changes both. The defaults are a request that the warn rule covers.
        RequestView view;
        view.client = client;
        view.blockedUrl = url;
        view.cookies.Add(cookie);
        pages::Verdict verdict;
        verdict.url = url;
        verdict.categories = std::move(categories);
        return gate_.Decide(view, "web-site-control", verdict, warn);
    }
};

TEST_F(Gate, ContinueInPlaceGivesAHostOnlyCookieAndGoesBackToExactlyTheBlockedAddress) {
    // The form's address is percent-encoded in the body, so the Location below also shows that it
    // was decoded once and came back with its query.
    const Answer answer = Continue(Post{});
    ASSERT_EQ(answer.status, 303U);
    EXPECT_EQ(Field(answer, "Location"), "http://site.test/page?q=1");
    const std::string cookie = Field(answer, "Set-Cookie");
    EXPECT_TRUE(cookie.starts_with("blockpage_pass=1.")) << cookie;
    EXPECT_TRUE(cookie.ends_with("; Path=/; Max-Age=900; HttpOnly; SameSite=Lax")) << cookie;
    EXPECT_EQ(cookie.find("Domain"), std::string::npos);
    // Counted here, before the further posts of this test add to it.
    EXPECT_EQ(gate_.Issued(), 1U);

    // What browsers send for a form of a page with Referrer-Policy: no-referrer, and what one without
    // Sec-Fetch-Site sends.
    Post opaque;
    // An Origin of "null" tells nothing, so the post rests on Sec-Fetch-Site: same-origin. In the
    // next post it is the other way round and the matching Origin is enough. With neither of them
    // the post is refused, as ContinueRefusals shows.
    opaque.origin = "null";
    EXPECT_EQ(Continue(opaque).status, 303U);
    Post older;
    older.secFetchSite.clear();
    EXPECT_EQ(Continue(older).status, 303U);
    Post https;
    // The scheme of the post stays "http" here, so Secure can come only from the blocked address.
    https.blockedUrl = "https://site.test/.blockpage/continue";
    https.origin = "https://site.test";
    https.body = "url=https%3A%2F%2Fsite.test%2F";
    EXPECT_TRUE(Field(Continue(https), "Set-Cookie").ends_with("; Secure"));

    // The cookie then lets the site's requests through, its client's alone.
    const std::string pass = cookie.substr(0, cookie.find(';'));
    // The pass was given for /page and the request is for /image.png: it holds for the host, not
    // for one address. The next line puts it between other cookies, where it still has to be
    // found.
    EXPECT_EQ(Decide(pass), WarnGate::Decision::kThrough);
    EXPECT_EQ(Decide("a=1; " + pass + "; b=2"), WarnGate::Decision::kThrough);
    EXPECT_EQ(gate_.Honoured(), 2U);
    struct Row {
        const char* what;
        WarnGate::Decision got;
        WarnGate::Decision expected;
    };
    using D = WarnGate::Decision;
    // The calls run as the array is filled, in the order written, so the counters checked after
    // the loop already hold each row.
    const Row rows[] = {
        {"replayed from another client", Decide(pass, "127.0.0.2"), D::kWarn},
        {"on another host", Decide(pass, "127.0.0.1", "http://other.test/"), D::kWarn},
        {"the same category twice", Decide(pass, "127.0.0.1", "http://site.test/", {{5, 1}, {5, 2}}), D::kThrough},
        {"for a verdict that blocks", Decide(pass, "127.0.0.1", "http://site.test/", {{6, 1}}), D::kBlock},
        {"where the request asks for no warn page", Decide(pass, "127.0.0.1", "http://site.test/", {{5, 1}}, false),
         D::kBlock},
        {"with no client named", Decide(pass, "-"), D::kWarn},
        {"damaged", Decide(pass + "x"), D::kWarn},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.got, row.expected) << row.what;
    EXPECT_EQ(gate_.Refused(PassRefusal::kOtherClient), 1U);
    EXPECT_EQ(gate_.Refused(PassRefusal::kOtherHost), 1U);
    // Two rows end here: the category that blocks, and the request that asks for no warn page. A
    // valid pass does not change either of them.
    EXPECT_EQ(gate_.Refused(PassRefusal::kBlocks), 2U);
    EXPECT_EQ(gate_.Refused(PassRefusal::kNoClient), 1U);
    EXPECT_EQ(gate_.Refused(PassRefusal::kMalformed), 1U);
    // Without a cookie a warned verdict is the warn page, a blocked one the block.
    EXPECT_EQ(Decide(""), WarnGate::Decision::kWarn);
    EXPECT_EQ(Decide("", "127.0.0.1", "http://site.test/", {{6, 1}}), WarnGate::Decision::kBlock);
    // Each refusal was logged by its reason's kind.
    EXPECT_NE(std::find(logged_.begin(), logged_.end(), "pass refused: other-client"), logged_.end());
}

// The page goes on by itself to the address with the pass: no redirect of the form's post to another origin.
TEST_F(Gate, ContinueInARedirectSetUpPutsThePassInTheAddress) {
    // Here the post goes to the server's own address, so the verdict travels in the form's body
    // and not in the target. Host and Origin are both the server's, which makes it a post from its
    // own page.
    Post post;
    post.blockedUrl.clear();
    post.target = "/.blockpage/continue";
    post.host = "127.0.0.1:8080";
    post.origin = "http://127.0.0.1:8080";
    post.body = "feature=web-site-control&category=5:1&action=warn&url=http%3A%2F%2Fsite.test%2Fp%3Fq%3D1%23top";
    const Answer answer = Continue(post);
    const std::string body(answer.body.data(), answer.body.size());
    ASSERT_EQ(answer.status, 200U) << body;
    EXPECT_EQ(answer.contentType, "text/html; charset=utf-8");
    // The answer is a page and not a redirect, so the new address is read out of its refresh tag.
    const std::string start = "<meta http-equiv=\"refresh\" content=\"0;url=";
    ASSERT_NE(body.find(start), std::string::npos) << body;
    // The address ends at the quote that closes the attribute. It is still escaped for HTML, which
    // is why the next check expects &amp; before the parameter.
    std::string location = body.substr(body.find(start) + start.size());
    location = location.substr(0, location.find('"'));
    ASSERT_TRUE(location.starts_with("http://site.test/p?q=1&amp;blockpage_pass=1.")) << location;
    // The pass goes into the query, in front of the fragment. Behind the '#' a browser would not
    // send it to the site.
    EXPECT_TRUE(location.ends_with("#top")) << location;
    EXPECT_NE(body.find("<a href=\"" + location + "\">"), std::string::npos) << body;
    EXPECT_EQ(Field(answer, "Set-Cookie"), "");
    EXPECT_EQ(Field(answer, "Location"), "");
    // "blockpage_pass=" is 15 characters long, so the pass starts 15 after the name is found and
    // its length is the distance to '#' less the same 15.
    const std::string pass = location.substr(location.find("blockpage_pass=") + 15,
                                             location.find('#') - location.find("blockpage_pass=") - 15);
    // The pass is bound to the client and to the blocked host, not to the server's address, so it
    // is checked against those two.
    EXPECT_TRUE(authority_.CheckAnyVerdict(pass, "ip:127.0.0.1", "site.test").Honoured());
}

TEST_F(Gate, ContinueRefusals) {
    // Each is answered with the page the form came from (403, no cookie): the warn page again where its verdict
    // still warns, for the address to continue to where that is the blocked one (in place else the blocked
    // host's root), else the block page.
    struct Case {
        // The page's defaults are the warn page for the blocked address. A case writes them out
        // only where its refusal leads to another page.
        const char* what;
        Post post;
        PassRefusal refusal;
        bool warnPage = true;
        const char* pageUrl = "http://site.test/page?q=1";
        const char* feature = "web-site-control";
    };
    // Each case starts from a post that would be accepted and changes what it names, so the
    // refusal must come from that change.
    const auto with = [](auto change) {
        Post post;
        change(post);
        return post;
    };
    const Case cases[] = {
        {"posted from another site", with([](Post& p) { p.origin = "http://evil.test"; }), PassRefusal::kCrossSite},
        {"posted from another port", with([](Post& p) { p.origin = "http://site.test:8080"; }),
         PassRefusal::kCrossSite},
        {"posted from another scheme", with([](Post& p) { p.origin = "https://site.test"; }), PassRefusal::kCrossSite},
        {"no Origin and no Sec-Fetch-Site", with([](Post& p) {
             // The target and the address are still good: without either header nothing shows
             // where the form came from, and that is reason enough to refuse.
             p.origin.clear();
             p.secFetchSite.clear();
         }),
         PassRefusal::kCrossSite},
        {"an opaque Origin and no Sec-Fetch-Site", with([](Post& p) {
             // With Sec-Fetch-Site: same-origin the same "null" is accepted, as the first test
             // shows. Alone it could come from a page of any site.
             p.origin = "null";
             p.secFetchSite.clear();
         }),
         PassRefusal::kCrossSite},
        {"another site's Origin, Sec-Fetch-Site same-origin", with([](Post& p) { p.origin = "http://evil.test"; }),
         PassRefusal::kCrossSite},
        {"Sec-Fetch-Site none (typed in)", with([](Post& p) { p.secFetchSite = "none"; }), PassRefusal::kCrossSite},
        {"Sec-Fetch-Site cross-site", with([](Post& p) { p.secFetchSite = "cross-site"; }), PassRefusal::kCrossSite},
        {"Sec-Fetch-Site same-site", with([](Post& p) { p.secFetchSite = "same-site"; }), PassRefusal::kCrossSite},
        {"an address on another host", with([](Post& p) { p.body = "url=http%3A%2F%2Fevil.test%2F"; }),
         PassRefusal::kOtherTarget, true, "http://site.test/"},
        {"an address on a subdomain", with([](Post& p) { p.body = "url=http%3A%2F%2Fa.site.test%2F"; }),
         PassRefusal::kOtherTarget, true, "http://site.test/"},
        {"an address with user info", with([](Post& p) { p.body = "url=http%3A%2F%2Fsite.test%40evil.test%2F"; }),
         PassRefusal::kOtherTarget, true, "http://site.test/"},
        {"a script address", with([](Post& p) { p.body = "url=javascript%3Aalert(1)"; }), PassRefusal::kOtherTarget,
         true, "http://site.test/"},
        {"a relative address", with([](Post& p) { p.body = "url=%2F%2Fevil.test%2F"; }), PassRefusal::kOtherTarget,
         true, "http://site.test/"},
        {"no address", with([](Post& p) { p.body.clear(); }), PassRefusal::kOtherTarget, true, "http://site.test/"},
        {"an address that would split the Location field",
         with([](Post& p) { p.body = "url=http%3A%2F%2Fsite.test%2F%0D%0ASet-Cookie%3A%20x%3D1"; }),
         PassRefusal::kOtherTarget, true, "http://site.test/"},
        {"a service that does not warn", with([](Post& p) { p.target = "/web-site-control?category=5:1"; }),
         PassRefusal::kBlocks, false},
        {"a category that blocks", with([](Post& p) { p.target = "/web-site-control?category=6:1&action=warn"; }),
         PassRefusal::kBlocks, false},
        {"a feature that blocks", with([](Post& p) { p.target = "/anti-malware?action=warn"; }), PassRefusal::kBlocks,
         false, "http://site.test/page?q=1", "anti-malware"},
        {"no client named", with([](Post& p) { p.client = "-"; }), PassRefusal::kNoClient},
        {"in a redirect set-up, a verdict written in the form that blocks", with([](Post& p) {
             // The host stays site.test and so matches the Origin. The post thus gets past the
             // check for another site and is refused for its verdict: category 6 blocks although
             // the form says action=warn.
             p.blockedUrl.clear();
             p.target = "/.blockpage/continue";
             p.body = "feature=web-site-control&category=6:1&action=warn&url=http%3A%2F%2Fsite.test%2F";
         }),
         PassRefusal::kBlocks, false, "http://site.test/"},
        {"in a redirect set-up, posted from the blocked site", with([](Post& p) {
             p.blockedUrl.clear();
             p.target = "/.blockpage/continue";
             p.host = "127.0.0.1:8080";
             p.body = "feature=web-site-control&category=5:1&action=warn&url=http%3A%2F%2Fsite.test%2F";
         }),
         PassRefusal::kCrossSite, true, "http://site.test/"},
        {"in a redirect set-up, an address that is none", with([](Post& p) {
             // Without a blocked address to fall back on there is no host whose root could be
             // shown. The page is asked for with an empty address and as a block page, although
             // category 5 would warn.
             p.blockedUrl.clear();
             p.target = "/.blockpage/continue";
             p.body = "feature=web-site-control&category=5:1&action=warn&url=javascript%3Aalert(1)";
         }),
         PassRefusal::kOtherTarget, false, ""},
        {"in a redirect set-up, a form whose verdict does not read", with([](Post& p) {
             // A verdict that cannot be read counts as one that blocks, and the page is still
             // asked for with the feature's name as the form wrote it.
             p.blockedUrl.clear();
             p.target = "/.blockpage/continue";
             p.body = "feature=no-such-feature&category=x&action=warn&url=http%3A%2F%2Fsite.test%2F";
         }),
         PassRefusal::kBlocks, false, "http://site.test/", "no-such-feature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The gate and its counters last for the whole loop, and several cases share a reason, so
        // each case compares with the count just before it.
        const std::uint64_t before = gate_.Refused(c.refusal);
        // Emptied for each case, so that the size of 1 below means that this post asked for
        // exactly one page.
        pages_.asked.clear();
        const Answer answer = Continue(c.post);
        EXPECT_EQ(answer.status, 403U);
        // The page is written without the newline, so the body also shows that it went through
        // SetTextAnswer, which ends the text with one.
        EXPECT_EQ(std::string(answer.body.data(), answer.body.size()), "the page\n");
        // No fields at all means neither a Set-Cookie nor a Location: a refused post gives no pass
        // and sends the browser nowhere.
        EXPECT_TRUE(answer.fields.empty());
        EXPECT_EQ(gate_.Refused(c.refusal), before + 1);
        ASSERT_EQ(pages_.asked.size(), 1U);
        // The warn page offers to continue again and the block page does not, so the flag must
        // follow the verdict and not the reason of the refusal.
        const Pages::Asked& asked = pages_.asked.front();
        EXPECT_EQ(asked.warn, c.warnPage);
        EXPECT_EQ(asked.url, c.pageUrl);
        EXPECT_EQ(asked.feature, c.feature);
        EXPECT_EQ(asked.status, 403U);
    }
    // Checked once after all the cases: none of them may have made a pass on its way to the
    // refusal.
    EXPECT_EQ(gate_.Issued(), 0U);
}

TEST_F(Gate, TheMetricsNameEveryReason) {
    // Nothing has been posted yet, so this is the output of a new gate. Each series is written
    // with 0 from the start, which lets a monitoring system see the first refusal as a rise and
    // not as a series that has just appeared.
    MetricsText text;
    gate_.WriteMetrics(text);
    const std::string& out = text.Text();
    EXPECT_NE(out.find("blockpage_passes_total{result=\"issued\"} 0"), std::string::npos) << out;
    // The loop runs over the list of reasons, so a reason added to that list has to show up in the
    // metrics under its own name.
    for (const PassRefusal refusal : kPassRefusals) {
        EXPECT_NE(out.find("blockpage_pass_refusals_total{reason=\"" + std::string(RefusalName(refusal)) + "\"} 0"),
                  std::string::npos)
            << RefusalName(refusal);
    }
}

} // namespace
} // namespace blockpage::server::passes
