/*
 * Decides what form a block answer takes from three signals, in falling order of trust in what
 * they say about the request. ChooseAnswer looks up the fetch destination in one table, then asks
 * FromAccept, then looks up the extension found by PathExtension in a second table, and the first
 * that matches decides. With no match the answer is a page. The functions keep no state, and the
 * content types they return are views of literals, so a choice stays valid after the arguments are
 * gone.
 */
#include "server/responder/answer_kind.h"

#include "pages/ascii_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace blockpage::server {

using pages::LowerAscii;
using pages::TrimBlanks;

namespace {

// Shared by both tables and FromAccept, so a script or style sheet gets the same type whichever
// signal gave it away.
constexpr std::string_view kJavaScript = "text/javascript";
constexpr std::string_view kCss = "text/css";

// The destination must be in lower case, since ChooseAnswer lowers the header's value before it
// compares. The content type is filled only for kEmpty, where it is the type the empty body is
// sent with.
struct DestinationRow {
    std::string_view destination;
    AnswerKind kind;
    std::string_view contentType;
};

// Sec-Fetch-Dest values; "empty" (fetch, XMLHttpRequest) and unknown ones fall through to Accept.
constexpr std::array kDestinations = {
    DestinationRow{"document", AnswerKind::kPage, {}},
    DestinationRow{"iframe", AnswerKind::kPage, {}},
    DestinationRow{"frame", AnswerKind::kPage, {}},
    DestinationRow{"fencedframe", AnswerKind::kPage, {}},
    DestinationRow{"image", AnswerKind::kImage, {}},
    DestinationRow{"embed", AnswerKind::kMovie, {}},
    DestinationRow{"object", AnswerKind::kMovie, {}},
    DestinationRow{"script", AnswerKind::kEmpty, kJavaScript},
    DestinationRow{"worker", AnswerKind::kEmpty, kJavaScript},
    DestinationRow{"sharedworker", AnswerKind::kEmpty, kJavaScript},
    DestinationRow{"serviceworker", AnswerKind::kEmpty, kJavaScript},
    DestinationRow{"audioworklet", AnswerKind::kEmpty, kJavaScript},
    DestinationRow{"paintworklet", AnswerKind::kEmpty, kJavaScript},
    DestinationRow{"style", AnswerKind::kEmpty, kCss},
    DestinationRow{"font", AnswerKind::kEmpty, "font/woff2"},
    DestinationRow{"track", AnswerKind::kEmpty, "text/vtt"},
    DestinationRow{"manifest", AnswerKind::kEmpty, "application/manifest+json"},
    DestinationRow{"audio", AnswerKind::kEmpty, "audio/mpeg"},
    DestinationRow{"video", AnswerKind::kEmpty, "video/mp4"},
    DestinationRow{"xslt", AnswerKind::kEmpty, "application/xslt+xml"},
    DestinationRow{"report", AnswerKind::kEmpty, "application/octet-stream"},
};

// The extension is in lower case and without its dot, the form PathExtension returns.
struct ExtensionRow {
    std::string_view extension;
    AnswerKind kind;
    std::string_view contentType;
};

// An extension with no row, such as "html" or "php", ends in the page.
constexpr std::array kExtensions = {
    ExtensionRow{"gif", AnswerKind::kImage, {}},           ExtensionRow{"png", AnswerKind::kImage, {}},
    ExtensionRow{"jpg", AnswerKind::kImage, {}},           ExtensionRow{"jpeg", AnswerKind::kImage, {}},
    ExtensionRow{"webp", AnswerKind::kImage, {}},          ExtensionRow{"avif", AnswerKind::kImage, {}},
    ExtensionRow{"ico", AnswerKind::kImage, {}},           ExtensionRow{"bmp", AnswerKind::kImage, {}},
    ExtensionRow{"svg", AnswerKind::kImage, {}},           ExtensionRow{"swf", AnswerKind::kMovie, {}},
    ExtensionRow{"js", AnswerKind::kEmpty, kJavaScript},   ExtensionRow{"mjs", AnswerKind::kEmpty, kJavaScript},
    ExtensionRow{"css", AnswerKind::kEmpty, kCss},         ExtensionRow{"json", AnswerKind::kJson, {}},
    ExtensionRow{"woff", AnswerKind::kEmpty, "font/woff"}, ExtensionRow{"woff2", AnswerKind::kEmpty, "font/woff2"},
    ExtensionRow{"ttf", AnswerKind::kEmpty, "font/ttf"},   ExtensionRow{"otf", AnswerKind::kEmpty, "font/otf"},
    ExtensionRow{"vtt", AnswerKind::kEmpty, "text/vtt"},   ExtensionRow{"mp3", AnswerKind::kEmpty, "audio/mpeg"},
    ExtensionRow{"mp4", AnswerKind::kEmpty, "video/mp4"},  ExtensionRow{"webm", AnswerKind::kEmpty, "video/webm"},
};

// The media types the Accept header takes (q above 0), lower case, without parameters.
std::optional<AnswerChoice> FromAccept(std::string_view accept) {
    // The flags only record what is accepted; the order of the tests after the loop decides.
    // Neither the header's order nor a weight above 0 counts, so "application/json,
    // text/html;q=0.1" still gives a page.
    bool html = false, json = false, image = false, css = false, script = false;
    // The views below point into this copy, so it has to live as long as the loop.
    const std::string lower = LowerAscii(accept);
    std::string_view rest = lower;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // An empty rest ends the loop, both after the last item and after a trailing comma.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        std::string_view type = TrimBlanks(item.substr(0, semicolon));
        if (semicolon != std::string_view::npos) {
            const std::string_view parameters = item.substr(semicolon);
            const std::size_t q = parameters.find("q=");
            if (q != std::string_view::npos) {
                const std::string_view value = TrimBlanks(parameters.substr(q + 2));
                // A weight of zero means the type is not wanted. "q=0" and "q=0.000" have no digit
                // from 1 to 9 and skip the item; "q=0.5" has the 5 and keeps it.
                if (value.substr(0, 1) == "0" && value.find_first_of("123456789") == std::string_view::npos) continue;
            }
        }
        if (type == "text/html" || type == "application/xhtml+xml")
            html = true;
        else if (type == "application/json" || (type.size() > 5 && type.substr(type.size() - 5) == "+json"))
            json = true;
        else if (type.substr(0, 6) == "image/")
            image = true;
        else if (type == "text/css")
            css = true;
        else if (type == "text/javascript" || type == "application/javascript")
            script = true;
    }
    if (html) return AnswerChoice{AnswerKind::kPage, {}};
    if (json) return AnswerChoice{AnswerKind::kJson, {}};
    if (image) return AnswerChoice{AnswerKind::kImage, {}};
    if (css) return AnswerChoice{AnswerKind::kEmpty, kCss};
    if (script) return AnswerChoice{AnswerKind::kEmpty, kJavaScript};
    return std::nullopt;
}

// The extension of the last segment of the address's path ("" when there is none).
std::string PathExtension(std::string_view url) {
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const std::size_t slash = url.find_first_of("/?#");
        url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    }
    // The query has to go before the search for the last '/': in "/a.js?u=/b.png" the segment
    // would otherwise be "b.png".
    url = url.substr(0, url.find_first_of("?#"));
    const std::string_view segment = url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1);
    const std::size_t dot = segment.rfind('.');
    // Only the text after the last dot counts, so "x.min.js" gives "js".
    return dot == std::string_view::npos ? std::string() : LowerAscii(segment.substr(dot + 1));
}

} // namespace

// A destination in the table wins even when Accept says otherwise: "script" gives an empty script
// though the header also takes text/html. A missing header arrives as empty text and matches no
// row, since no row has an empty key; the same holds for an empty extension.
AnswerChoice ChooseAnswer(std::string_view secFetchDest, std::string_view accept, std::string_view blockedUrl) {
    const std::string destination = LowerAscii(TrimBlanks(secFetchDest));
    for (const DestinationRow& row : kDestinations) {
        if (row.destination == destination) return {row.kind, row.contentType};
    }
    if (const auto fromAccept = FromAccept(accept)) return *fromAccept;
    const std::string extension = PathExtension(blockedUrl);
    for (const ExtensionRow& row : kExtensions) {
        if (row.extension == extension) return {row.kind, row.contentType};
    }
    // The page is the default, so a request that gives no hint still shows the user why it was
    // blocked.
    return {AnswerKind::kPage, {}};
}

// The switch has no default label, so a compiler that checks switches over enums can point out a
// new kind without a name. The return after it covers a value outside the enumerators.
std::string_view KindName(AnswerKind kind) noexcept {
    switch (kind) {
    case AnswerKind::kPage:
        return "page";
    case AnswerKind::kImage:
        return "image";
    case AnswerKind::kMovie:
        return "movie";
    case AnswerKind::kEmpty:
        return "empty";
    case AnswerKind::kJson:
        return "json";
    }
    return "page";
}

} // namespace blockpage::server
