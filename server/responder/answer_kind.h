// What kind of answer fits what the browser asked for: Sec-Fetch-Dest first, then Accept, then the extension
// of the blocked address's path.
#pragma once

#include <string_view>

namespace blockpage::server {

enum class AnswerKind {
    kPage,  // the feature's page, text/html
    kImage, // the module's placeholder for the address (a GIF, or the SWF for a .swf address)
    kMovie, // the module's SWF
    kEmpty, // an empty body of the sub-resource's own type
    kJson,  // a small JSON document for scripts that fetch
};

struct AnswerChoice {
    AnswerKind kind = AnswerKind::kPage;
    std::string_view contentType; // for kEmpty
};

AnswerChoice ChooseAnswer(std::string_view secFetchDest, std::string_view accept, std::string_view blockedUrl);

// "page", "image", "movie", "empty", "json": for the access log.
std::string_view KindName(AnswerKind kind) noexcept;

} // namespace blockpage::server
