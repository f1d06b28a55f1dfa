// The parts the server adds to a page: the fill step alone over a table of pages (markers filled, removed, or left
// when they are no whole marker of a known part; what it fills is not read again), and through the block
// responder with the module and the samples, a table of hostile addresses and report addresses, none of which
// ever fills a marker.
#include "module_responder.h"
#include "pages/page_parts.h"
#include "server/responder/block_responder.h"

#include <blockpage_host/language_table.h>

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

namespace server = blockpage::server;
namespace pages = blockpage::pages;

std::size_t Count(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The fill over a std::string and over the module's string (the server's answers hold the page in the latter).
template <class Text>
std::string Filled(const std::string& page, std::span<const pages::PagePart> parts, pages::PageFill& fill) {
    Text text;
    text.assign(page.data(), page.size());
    fill = pages::FillPageParts(text, parts);
    return std::string(text.data(), text.size());
}

TEST(PageParts, FillsRemovesOrLeaves) {
    struct Case {
        const char* name;
        std::string page;
        bool withParts;
        std::string expected;
        std::size_t markers;
        bool forms;
    };
    const std::string many = [] {
        std::string page;
        for (int i = 0; i < 10; ++i)
            page += std::to_string(i) + "<!--blockpage:continue-->";
        return page;
    }();
    const Case cases[] = {
        {"none", "<p>x</p>", true, "<p>x</p>", 0, false},
        {"filled", "<p>x</p><!--blockpage:continue--><p>y</p>", true, "<p>x</p><form>C</form><p>y</p>", 1, true},
        {"removed", "<p>x</p><!--blockpage:continue-->\n<p>y</p>", false, "<p>x</p>\n<p>y</p>", 1, false},
        {"both, side by side", "a<!--blockpage:continue--><!--blockpage:request-access-->b", true,
         "a<form>C</form><p>R</p>b", 2, true},
        {"a part not given is removed", "a<!--blockpage:request-access-->b", false, "ab", 1, false},
        {"each marker", "<!--blockpage:continue-->|<!--blockpage:continue-->", true, "<form>C</form>|<form>C</form>", 2,
         true},
        {"more markers than are filled in place", many, false, "0123456789", 10, false},
        {"no part of that name", "a<!--blockpage:other-->b", true, "a<!--blockpage:other-->b", 0, false},
        {"a name in capitals", "a<!--blockpage:CONTINUE-->b", true, "a<!--blockpage:CONTINUE-->b", 0, false},
        {"no end", "a<!--blockpage:continue", true, "a<!--blockpage:continue", 0, false},
        {"blanks in it", "a<!-- blockpage:continue -->b<!--blockpage: continue-->", true,
         "a<!-- blockpage:continue -->b<!--blockpage: continue-->", 0, false},
        {"a start inside a start", "<!--blockpage:<!--blockpage:continue-->", true, "<!--blockpage:<form>C</form>", 1,
         true},
        {"marks around it", "!<!<!--!<!--blockpage:continue-->!", true, "!<!<!--!<form>C</form>!", 1, true},
        {"escaped, as the module writes a verdict text", "&lt;!--blockpage:continue--&gt;", true,
         "&lt;!--blockpage:continue--&gt;", 0, false},
    };
    const std::vector<pages::PagePart> parts = {{"continue", "<form>C</form>", true}, {"request-access", "<p>R</p>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const pages::PagePart> given =
            c.withParts ? std::span<const pages::PagePart>(parts) : std::span<const pages::PagePart>();
        pages::PageFill fill;
        EXPECT_EQ(Filled<std::string>(c.page, given, fill), c.expected);
        EXPECT_EQ(fill.markers, c.markers);
        EXPECT_EQ(fill.forms, c.forms);
        EXPECT_EQ(Filled<oru::string8_t>(c.page, given, fill), c.expected);
        EXPECT_EQ(fill.markers, c.markers);
    }
    // What a part holds is not read again: a part that holds a marker shows it as it is.
    const std::vector<pages::PagePart> holding = {{"continue", "<!--blockpage:request-access-->"},
                                                  {"request-access", "R"}};
    std::string page = "<!--blockpage:continue-->";
    pages::FillPageParts(page, holding);
    EXPECT_EQ(page, "<!--blockpage:request-access-->");
}

// Parts longer and shorter than their markers, in every order: the page grows, shrinks, or both, in its own room
// or through a copy, and the text around each marker stays as it was.
TEST(PageParts, FillsPartsLongerAndShorterThanTheirMarkers) {
    const std::string longer(300, 'L');
    const std::vector<pages::PagePart> parts = {{"continue", longer, true}, {"request-access", "s"}};
    struct Case {
        const char* name;
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"longer", "a<!--blockpage:continue-->b", "a" + longer + "b"},
        {"longer twice", "<!--blockpage:continue-->b<!--blockpage:continue-->", longer + "b" + longer},
        {"shorter", "a<!--blockpage:request-access-->b", "asb"},
        {"longer, then shorter", "a<!--blockpage:continue-->b<!--blockpage:request-access-->c", "a" + longer + "bsc"},
        {"shorter, then longer", "a<!--blockpage:request-access-->b<!--blockpage:continue-->c", "asb" + longer + "c"},
        {"shorter, longer, shorter",
         "a<!--blockpage:request-access-->b<!--blockpage:continue-->c<!--blockpage:request-access-->d",
         "asb" + longer + "csd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pages::PageFill fill;
        EXPECT_EQ(Filled<std::string>(c.page, parts, fill), c.expected);
        EXPECT_EQ(Filled<oru::string8_t>(c.page, parts, fill), c.expected);
        // The copying way writes the same.
        std::string out;
        pages::FillPageParts(c.page, parts, out);
        EXPECT_EQ(out, c.expected);
    }
}

// The block responder over the samples, whose templates hold both markers, with the module loaded.
using PagePartsThroughTheResponder = blockpage::test::ModuleResponderTest;

TEST_F(PagePartsThroughTheResponder, NoAddressEverFillsAMarker) {
    const std::vector<std::string> hostile = {
        "http://a.test/<!--blockpage:continue-->",
        "<!--blockpage:continue-->",
        "http://a.test/<!--blockpage:request-access-->x<!--blockpage:continue-->",
        "http://a.test/%3C!--blockpage:continue--%3E",
        "http://a.test/&lt;!--blockpage:continue--&gt;",
        "http://a.test/&#60;!--blockpage:continue--&#62;",
        "http://a.test/\xE2\x80\xAE<!--blockpage:continue-->",
        std::string("http://a.test/<!--\xE2\x80\x8B") + "blockpage:continue-->", // a zero-width space
        "http://a.test/<!--blockpage:",
        "continue-->",
        "http://a.test/%URLTOREPORT%<!--blockpage:continue-->$FalsePositiveWarn",
        "http://a.test/\"><!--blockpage:continue--><p x=\"",
        "http://a.test/" + std::string(40, 'a') + "<!--blockpage:continue-->", // across the digest's cut
        [] {
            std::string many = "http://a.test/";
            for (int i = 0; i < 500; ++i)
                many += "<!--blockpage:continue-->";
            return many;
        }(),
    };
    for (const bool withParts : {true, false}) {
        server::ResponderOptions options;
        options.defaultLanguage = blockpage::host::LanguageTable::Default().FindByFolder("en");
        options.falsePositiveUrl = "https://report.test/?u={url}"; // the address again, in the report address
        if (withParts) {
            options.pageParts = [](const server::PagePartRequest&, server::PageParts& parts) {
                parts.parts = {{"continue", "<p id=\"PART-CONTINUE\"></p>", true},
                               {"request-access", "<p id=\"PART-REQUEST\"></p>", false}};
            };
        }
        const std::unique_ptr<server::BlockResponder> responder = Responder(options);
        for (const pages::FeatureInfo& feature : pages::Features()) {
            for (const std::string& address : hostile) {
                SCOPED_TRACE(std::string(feature.name) + " " + address.substr(0, 80) + (withParts ? " parts" : ""));
                const std::string target = "/" + std::string(feature.name);
                server::RequestView view;
                view.method = "GET";
                view.target = target;
                view.host = "a.test";
                view.blockedUrl = address; // as ICAP hands it over: taken whole
                server::Answer answer;
                responder->Respond(view, answer);
                ASSERT_EQ(answer.kind, "page");
                const std::string_view page(answer.body.data(), answer.body.size());
                // The template's own markers, and nothing else, filled; nothing left that looks like one.
                EXPECT_EQ(Count(page, "PART-CONTINUE"), withParts ? 1u : 0u);
                EXPECT_EQ(Count(page, "PART-REQUEST"), withParts ? 1u : 0u);
                EXPECT_EQ(Count(page, pages::kPartMarkerStart), 0u);
                EXPECT_EQ(answer.policy, withParts ? server::PagePolicy::kSelfForms : server::PagePolicy::kNoForms);
            }
        }
    }
}

} // namespace
