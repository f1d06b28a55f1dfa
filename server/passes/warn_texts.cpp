#include "warn_texts.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace blockpage::server::passes {

namespace {

constexpr std::uintmax_t kFileLimit = 64 * 1024;

bool Read(const std::filesystem::path& file, WarnText& text) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > kFileLimit)
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object()) return false;
    const auto reason = document.find("WarnReason");
    const auto button = document.find("WarnContinue");
    if (reason == document.end() || button == document.end() || !reason->is_string() || !button->is_string())
        return false;
    text.reason = reason->get<std::string>();
    text.button = button->get<std::string>();
    return !text.reason.empty() && !text.button.empty();
}

} // namespace

WarnTexts::WarnTexts(const std::filesystem::path& translations) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(translations, error)) {
        WarnText text;
        if (entry.is_directory(error) && Read(entry.path() / "warn.json", text))
            texts_.emplace(entry.path().filename().string(), std::move(text));
    }
    if (const auto english = texts_.find("en"); english != texts_.end()) fallback_ = english->second;
}

const WarnText& WarnTexts::Of(std::string_view language) const {
    const auto found = texts_.find(language);
    return found == texts_.end() ? fallback_ : found->second;
}

} // namespace blockpage::server::passes
