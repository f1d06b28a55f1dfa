// The texts of the request form and of its answers, per language: from <translations>/<language>/request.json,
// read once at the start. A language without the file, or a key it lacks, takes English's, else the built-in
// English.
#pragma once

#include "pages/language_texts.h"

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

class RequestTexts {
public:
    RequestTexts();
    // Reads each language folder's request.json under translations, key by key.
    explicit RequestTexts(const std::filesystem::path& translations);
    // The text of a language folder ("en", "he").
    const std::string& Of(std::string_view language, RequestText text) const { return texts_.Of(language, text); }

private:
    pages::LanguageTexts texts_;
};

} // namespace blockpage::server::requests
