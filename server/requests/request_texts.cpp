#include "server/requests/request_texts.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace blockpage::server::requests {

namespace {

constexpr std::uintmax_t kFileLimit = 64 * 1024;

struct Key {
    std::string_view name;
    std::string_view english;
};
constexpr std::array<Key, kRequestTextCount> kKeys{{
    {"RequestIntro", "If you need this site, you can ask for access. Say why, and the administrator will decide."},
    {"RequestWhy", "Why you need it"},
    {"RequestSend", "Ask for access"},
    {"RequestReceived", "Your request was received. The administrator will decide on it."},
    {"RequestReference", "Reference:"},
    {"RequestFailed", "Your request could not be recorded. Please try again later."},
    {"RequestTooMany", "You have sent many requests in a short time. Please wait a while before you send another."},
    {"RequestRefused", "This request was not sent from the block page, or is not whole."},
}};

// The file's texts over base; false (and base as it was) when it is missing or no object of texts.
bool Read(const std::filesystem::path& file, RequestTexts::Texts& texts) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > kFileLimit)
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object()) return false;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const auto found = document.find(kKeys[i].name);
        if (found != document.end() && found->is_string() && !found->get<std::string>().empty())
            texts[i] = found->get<std::string>();
    }
    return true;
}

} // namespace

RequestTexts::RequestTexts() {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        fallback_[i] = std::string(kKeys[i].english);
}

RequestTexts::RequestTexts(const std::filesystem::path& translations) : RequestTexts() {
    std::error_code error;
    Read(translations / "en" / "request.json", fallback_);
    for (const auto& entry : std::filesystem::directory_iterator(translations, error)) {
        Texts texts = fallback_;
        if (entry.is_directory(error) && Read(entry.path() / "request.json", texts))
            texts_.emplace(entry.path().filename().string(), std::move(texts));
    }
}

const std::string& RequestTexts::Of(std::string_view language, RequestText text) const {
    const auto found = texts_.find(language);
    return (found == texts_.end() ? fallback_ : found->second)[static_cast<std::size_t>(text)];
}

} // namespace blockpage::server::requests
