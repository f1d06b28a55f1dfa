// The texts of the request form and of its answers, per language: from <translations>/<language>/request.json,
// read once at the start through PageTexts.
#pragma once

#include "server/responder/page_texts.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace blockpage::server::requests {

enum class RequestText {
    kIntro,     // RequestIntro: what the form is for
    kLabel,     // RequestWhy: the justification's label
    kSend,      // RequestSend: the button
    kReceived,  // RequestReceived: the answer once the request is recorded
    kReference, // RequestReference: before the reference id
    kFailed,    // RequestFailed: the request could not be recorded
    kTooMany,   // RequestTooMany: the client sent too many
    kRefused,   // RequestRefused: the form was not posted from the page, or is not whole
};
inline constexpr std::size_t kRequestTextCount = 8;

class RequestTexts {
public:
    RequestTexts();
    explicit RequestTexts(const std::filesystem::path& translations);
    // The text of a language folder ("en", "he").
    const std::string& Of(std::string_view language, RequestText text) const;

private:
    PageTexts texts_;
};

} // namespace blockpage::server::requests
