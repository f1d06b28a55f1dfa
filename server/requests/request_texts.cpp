/*
 * Ties the request form's keys and their built-in English to a LanguageTexts, which does the
 * look-up. An enumerator finds its text by position: kReceived is 3, the fourth entry, so a text
 * must be added at the same place in both.
 */
#include "server/requests/request_texts.h"

#include <array>

namespace blockpage::server::requests {

namespace {

// In the order of RequestText.
constexpr std::array<pages::TextKey, 8> kKeys{{
    {"RequestIntro", "If you need this site, you can ask for access. Say why, and the administrator will decide."},
    {"RequestWhy", "Why you need it"},
    {"RequestSend", "Ask for access"},
    {"RequestReceived", "Your request was received. The administrator will decide on it."},
    {"RequestReference", "Reference:"},
    {"RequestFailed", "Your request could not be recorded. Please try again later."},
    {"RequestTooMany", "You have sent many requests in a short time. Please wait a while before you send another."},
    {"RequestRefused", "This request was not sent from the block page, or is not whole."},
}};

} // namespace

RequestTexts::RequestTexts() : texts_(kKeys) {}

// kEachKey lets a file with only some of the keys keep those it has.
RequestTexts::RequestTexts(const std::filesystem::path& translations)
    : texts_(kKeys, translations, "request.json", pages::TextFallback::kEachKey) {}

} // namespace blockpage::server::requests
