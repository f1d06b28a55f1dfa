#include "server/requests/request_texts.h"

namespace blockpage::server::requests {

namespace {

constexpr std::array<PageTextKey, kRequestTextCount> kKeys{{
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

RequestTexts::RequestTexts(const std::filesystem::path& translations) : texts_(kKeys, translations, "request.json") {}

const std::string& RequestTexts::Of(std::string_view language, RequestText text) const {
    return texts_.Of(language, static_cast<std::size_t>(text));
}

} // namespace blockpage::server::requests
