// The answer that fits what a browser asked for: Sec-Fetch-Dest first, then Accept (with its q-values), then the
// extension of the blocked address's path.
#include "server/responder/answer_kind.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using blockpage::server::AnswerKind;
using blockpage::server::ChooseAnswer;

struct Case {
    std::string_view dest;
    std::string_view accept;
    std::string_view url;
    AnswerKind kind;
    std::string_view contentType; // of an empty body
};

constexpr Case kCases[] = {
    // Sec-Fetch-Dest decides whatever Accept and the extension say.
    {"document", "image/*", "http://t.test/a.png", AnswerKind::kPage, ""},
    {"iframe", "", "http://t.test/a.js", AnswerKind::kPage, ""},
    {"fencedframe", "", "", AnswerKind::kPage, ""},
    {"image", "text/html", "http://t.test/a", AnswerKind::kImage, ""},
    {"embed", "", "http://t.test/a.png", AnswerKind::kMovie, ""},
    {"object", "", "", AnswerKind::kMovie, ""},
    {"script", "application/json", "", AnswerKind::kEmpty, "text/javascript"},
    {"serviceworker", "", "", AnswerKind::kEmpty, "text/javascript"},
    {"style", "", "http://t.test/a.png", AnswerKind::kEmpty, "text/css"},
    {"font", "", "", AnswerKind::kEmpty, "font/woff2"},
    {"video", "", "", AnswerKind::kEmpty, "video/mp4"},
    {"manifest", "", "", AnswerKind::kEmpty, "application/manifest+json"},
    // Case and blanks do not matter; "empty" and unknown destinations fall through to Accept.
    {" Document\t", "", "http://t.test/a.png", AnswerKind::kPage, ""},
    {"IMAGE", "", "", AnswerKind::kImage, ""},
    {"empty", "application/json", "", AnswerKind::kJson, ""},
    {"empty", "", "http://t.test/a.png", AnswerKind::kImage, ""},
    {"new-thing", "image/webp", "", AnswerKind::kImage, ""},
    // Accept: HTML wins, then JSON, image, CSS, script, whatever their order and q-values above 0.
    {"", "image/png, text/html;q=0.1", "http://t.test/a.png", AnswerKind::kPage, ""},
    {"", "application/xhtml+xml", "", AnswerKind::kPage, ""},
    {"", "application/json, text/plain, */*", "", AnswerKind::kJson, ""},
    {"", "application/problem+json", "", AnswerKind::kJson, ""},
    {"", "image/avif,image/webp,*/*;q=0.8", "", AnswerKind::kImage, ""},
    {"", "TEXT/CSS", "", AnswerKind::kEmpty, "text/css"},
    {"", "text/css,*/*;q=0.1", "", AnswerKind::kEmpty, "text/css"},
    {"", "application/javascript", "", AnswerKind::kEmpty, "text/javascript"},
    // q=0 (0, 0.0, 0.000) refuses a type; q=0.001 still takes it.
    {"", "text/html;q=0, image/*;q=0.000", "http://t.test/a", AnswerKind::kPage, ""},
    {"", "text/html;q=0.0, text/css", "", AnswerKind::kEmpty, "text/css"},
    {"", "text/html; q=0 , image/gif", "", AnswerKind::kImage, ""},
    {"", "image/gif;q=0.001", "", AnswerKind::kImage, ""},
    {"", "text/html;level=1;q=0", "http://t.test/a.css", AnswerKind::kEmpty, "text/css"},
    // Nothing Accept names: the extension of the last path segment, without query and fragment.
    {"", "*/*", "http://t.test/logo.PNG?x=1", AnswerKind::kImage, ""},
    {"", "*/*", "http://t.test/logo.png#x", AnswerKind::kImage, ""},
    {"", "*/*", "http://t.test/intro.swf", AnswerKind::kMovie, ""},
    {"", "*/*", "http://t.test/lib/app.js?v=2", AnswerKind::kEmpty, "text/javascript"},
    {"", "*/*", "http://t.test/data.json", AnswerKind::kJson, ""},
    {"", "*/*", "http://t.test/f.woff2", AnswerKind::kEmpty, "font/woff2"},
    {"", "*/*", "http://t.test/a?file=x.png", AnswerKind::kPage, ""},
    {"", "*/*", "http://t.test/a.png/", AnswerKind::kPage, ""},
    {"", "*/*", "http://t.png", AnswerKind::kPage, ""},
    {"", "*/*", "http://t.test/", AnswerKind::kPage, ""},
    {"", "", "logo.gif", AnswerKind::kImage, ""},
    {"", "", "", AnswerKind::kPage, ""},
};

TEST(AnswerKind, DestinationThenAcceptThenExtension) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << "dest '" << c.dest << "' accept '" << c.accept << "' url '" << c.url << "'");
        const auto choice = ChooseAnswer(c.dest, c.accept, c.url);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.contentType, c.contentType);
    }
}

} // namespace
