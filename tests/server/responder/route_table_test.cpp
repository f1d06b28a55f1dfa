// The routes: a table of requests over a route table of stub rows (which row, with what parts and method, the 405s
// with their Allow fields, the rows under any host over ICAP, a form's route), and the block responder's own rows
// with the module loaded (health, the CA, a feature, another part's route, the sinkhole, 404; a handler that
// answers later).
#include "module_responder.h"
#include "pages/feature_list.h"
#include "server/responder/block_responder.h"
#include "server/responder/route_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

namespace server = blockpage::server;
namespace pages = blockpage::pages;
using server::kGet;
using server::kGetHead;
using server::kHead;
using server::kPost;

// Each stub row answers its name, the path and query it was given, and the method.
server::RouteHandler Stub(std::string name) {
    return [name](const server::RouteRequest& request, server::Answer& answer) {
        server::SetTextAnswer(answer, 200,
                              name + " " + std::string(request.target.path) + "?" + std::string(request.target.query) +
                                  " " + std::string(request.method));
    };
}

server::RouteTable StubTable() {
    server::RouteTable table;
    table.Add({"health", {"/livez"}, kGetHead, Stub("health")});
    table.Add({"continue", {"/.blockpage/continue", false, true}, kPost, Stub("continue")});
    table.Add({"logo", {"/.blockpage/logo/", true, true}, kGetHead, Stub("logo")});
    table.Add({"ads", {"/ads"}, kGetHead, Stub("ads")});
    table.SetFallback({"fallback", {}, kGetHead, Stub("fallback")});
    return table;
}

TEST(RouteTable, RequestsFindTheirRows) {
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view target;
        std::string_view blockedUrl;    // ICAP's encapsulated address
        std::string_view blockedMethod; // and its method
        unsigned status;
        std::string_view body; // without the line end
        std::string_view allow = {};
    };
    const Case cases[] = {
        {"a row by its path", "GET", "/livez", "", "", 200, "health /livez? GET"},
        {"HEAD", "HEAD", "/ads?url=x", "", "", 200, "ads /ads?url=x HEAD"},
        {"absolute form", "GET", "http://h.test/ads?u=1", "", "", 200, "ads /ads?u=1 GET"},
        {"a path is whole", "GET", "/adsx", "", "", 200, "fallback /adsx? GET"},
        {"no prefix match of a whole path", "GET", "/livez/more", "", "", 200, "fallback /livez/more? GET"},
        {"a prefix row", "GET", "/.blockpage/logo/a.png", "", "", 200, "logo /.blockpage/logo/a.png? GET"},
        {"the prefix alone without its slash", "GET", "/.blockpage/logo", "", "", 200,
         "fallback /.blockpage/logo? GET"},
        {"a form's row takes POST", "POST", "/.blockpage/continue?k=1", "", "", 200,
         "continue /.blockpage/continue?k=1 POST"},
        {"a form's row refuses GET", "GET", "/.blockpage/continue", "", "", 405, "method not allowed: POST only",
         "POST"},
        {"a page refuses POST as the front end did", "POST", "/ads", "", "", 405,
         "method not allowed: GET and HEAD only", "GET, HEAD"},
        {"the fallback refuses POST", "POST", "/x", "", "", 405, "method not allowed: GET and HEAD only", "GET, HEAD"},
        // ICAP: the target names the service; a row under any host is found by the blocked address.
        {"ICAP service", "GET", "/ads?x=1", "http://b.test/page", "GET", 200, "ads /ads?x=1 GET"},
        {"ICAP form under the blocked host", "GET", "/ads", "http://b.test/.blockpage/continue?k=2", "POST", 200,
         "continue /.blockpage/continue?k=2 POST"},
        {"ICAP GET of the form's row", "GET", "/ads", "https://b.test/.blockpage/continue", "GET", 405,
         "method not allowed: POST only", "POST"},
        {"ICAP logo under the blocked host", "HEAD", "/ads", "http://b.test/.blockpage/logo/l.svg", "HEAD", 200,
         "logo /.blockpage/logo/l.svg? HEAD"},
        {"ICAP: a row not under any host is not found by the blocked address", "GET", "/ads", "http://b.test/livez",
         "GET", 200, "ads /ads? GET"},
        {"an unknown method", "PUT", "/livez", "", "", 405, "method not allowed: GET and HEAD only", "GET, HEAD"},
    };
    const server::RouteTable table = StubTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server::RequestView view;
        view.method = c.method;
        view.target = c.target;
        view.blockedUrl = c.blockedUrl;
        view.blockedMethod = c.blockedMethod;
        server::Answer answer;
        // Left from the answer before, cleared by the dispatch.
        answer.policy = server::PagePolicy::kSelfForms;
        ASSERT_TRUE(server::AddAnswerField(answer, "Set-Cookie", "old=1"));
        table.Dispatch(view, answer);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(std::string(answer.body.data(), answer.body.size()), std::string(c.body) + "\n");
        EXPECT_EQ(answer.policy, server::PagePolicy::kNoForms);
        if (c.allow == "GET, HEAD") {
            EXPECT_TRUE(answer.allowHeader);
            EXPECT_TRUE(answer.fields.empty());
        } else if (!c.allow.empty()) {
            EXPECT_FALSE(answer.allowHeader);
            ASSERT_EQ(answer.fields.size(), 1u);
            EXPECT_EQ(answer.fields[0].name, "Allow");
            EXPECT_EQ(answer.fields[0].value, c.allow);
        } else {
            EXPECT_FALSE(answer.allowHeader);
            EXPECT_TRUE(answer.fields.empty());
        }
    }
}

TEST(RouteTable, FormsAreReadOnlyForARowUnderAnyHostThatTakesPost) {
    const server::RouteTable table = StubTable();
    EXPECT_TRUE(table.TakesForm("http://b.test/.blockpage/continue"));
    EXPECT_TRUE(table.TakesForm("https://b.test:8443/.blockpage/continue?x=1"));
    EXPECT_FALSE(table.TakesForm("http://b.test/.blockpage/logo/a.png")); // GET and HEAD only
    EXPECT_FALSE(table.TakesForm("http://b.test/ads"));                   // not under any host
    EXPECT_FALSE(table.TakesForm("http://b.test/form"));
    EXPECT_FALSE(table.TakesForm("http://b.test/.blockpage/continue/more"));
}

// The block responder over the samples, with the module loaded.
using ResponderRoutes = blockpage::test::ModuleResponderTest;

TEST_F(ResponderRoutes, EachRowAnswers) {
    struct Case {
        const char* name;
        bool sinkhole;
        std::string_view method;
        std::string_view target;
        std::string_view blockedUrl;
        std::string_view blockedMethod;
        unsigned status;
        std::string_view kind;
        std::string_view bodyStart;
    };
    const Case cases[] = {
        {"health", false, "GET", "/livez", "", "", 200, "health", "ok"},
        {"ready", false, "GET", "/readyz", "", "", 200, "health", "ok"},
        {"the CA", false, "GET", "/blockpage-ca.crt", "", "", 200, "ca-certificate", "CA-DER"},
        {"a feature", false, "GET", "/web-site-control?url=http%3A%2F%2Fa.test%2F", "", "", 403, "page", "<!"},
        {"a feature over ICAP", false, "GET", "/web-site-control", "http://a.test/", "GET", 403, "page", "<!"},
        {"404", false, "GET", "/nothing", "", "", 404, "error", "no such page; the features are:"},
        {"the sinkhole", true, "GET", "/nothing", "", "", 403, "page", "<!"},
        {"a POST to a page", true, "POST", "/nothing", "", "", 405, "error", "method not allowed: GET and HEAD"},
        {"another part's row", false, "POST", "/.blockpage/form", "", "", 200, "form", "taken"},
        {"another part's row over ICAP", false, "GET", "/web-site-control", "http://a.test/.blockpage/form", "POST",
         200, "form", "taken"},
        {"another part's row through the sinkhole", true, "POST", "/.blockpage/form", "", "", 200, "form", "taken"},
    };
    for (const bool sinkhole : {false, true}) {
        server::ResponderOptions options;
        options.caCertificate = [] { return std::string("CA-DER"); };
        if (sinkhole) options.sinkhole = &pages::InfoOf(pages::Feature::kWebSiteControl);
        options.routes.push_back({"form",
                                  {"/.blockpage/form", false, true},
                                  kPost,
                                  [](const server::RouteRequest& request, server::Answer& answer) {
                                      server::SetTextAnswer(answer, 200, "taken " + std::string(request.view.formBody));
                                      answer.kind = "form";
                                  }});
        const std::unique_ptr<server::BlockResponder> responder = Responder(options);
        for (const Case& c : cases) {
            if (c.sinkhole != sinkhole && std::string_view(c.name) != "health") continue;
            SCOPED_TRACE(c.name);
            server::RequestView view;
            view.method = c.method;
            view.target = c.target;
            view.host = "a.test";
            view.blockedUrl = c.blockedUrl;
            view.blockedMethod = c.blockedMethod;
            view.formBody = "k=v";
            server::Answer answer;
            responder->Respond(view, answer);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.kind, c.kind);
            EXPECT_EQ(std::string(answer.body.data(), answer.body.size()).substr(0, c.bodyStart.size()), c.bodyStart);
        }
        EXPECT_TRUE(responder->TakesForm("http://a.test/.blockpage/form"));
        EXPECT_FALSE(responder->TakesForm("http://a.test/web-site-control"));
    }
}

// A handler that answers later hands its answer back from another thread through the front end's AnswerLater; one
// dropped unfinished tells the front end so.
TEST(AnswerLater, FinishedOnceFromAnotherThreadOrDropped) {
    std::vector<bool> resumed;
    {
        server::AnswerLater later([&](bool finished) { resumed.push_back(finished); });
        std::thread([&] { later.Finish(); }).join();
        later.Finish(); // nothing more
    }
    {
        server::AnswerLater dropped([&](bool finished) { resumed.push_back(finished); });
    }
    {
        server::AnswerLater moved([&](bool finished) { resumed.push_back(finished); });
        server::AnswerLater to = std::move(moved);
        EXPECT_FALSE(static_cast<bool>(moved)); // NOLINT(bugprone-use-after-move): the point of the test
        to.Finish();
    }
    EXPECT_EQ(resumed, (std::vector<bool>{true, false, true}));
}

} // namespace
