#include "tool_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace blockpage::test {

// u8string yields char8_t, which does not convert to std::string, so the bytes are copied one by
// one.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string SampleText(std::string_view language, std::string_view localizationName, std::string_view key) {
    const fs::path file =
        SamplesFolder() / "translations" / fs::path(std::string(language)) / (std::string(localizationName) + ".json");
    const nlohmann::json texts = nlohmann::json::parse(ReadFile(file));
    return texts.at(std::string(key)).get<std::string>();
}

std::string SampleCategory(std::string_view language, unsigned id) {
    const nlohmann::json names = nlohmann::json::parse(
        ReadFile(SamplesFolder() / "translations" / fs::path(std::string(language)) / "categories.json"));
    return names.at(std::to_string(id)).get<std::string>();
}

void WriteFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << Utf8(file);
}

void EditFile(const fs::path& file, std::string_view from, std::string_view to) {
    std::string text = ReadFile(file);
    // Only the first match is replaced, so from must be specific enough to hit the intended place.
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << Utf8(file) << " lacks " << from;
    text.replace(at, from.size(), to);
    WriteFile(file, text);
}

std::vector<std::string> LeftoverTokens(std::string_view page) {
    // The cast is needed because the character functions are undefined for negative values, which
    // bytes of UTF-8 text can have.
    const auto nameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto namePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::vector<std::string> tokens;
    // The scan moves on by one character even after a match, so a closing percent sign may open
    // the next token: "%A%B%" gives "%A%" and "%B%". A "$" name needs no closing sign, while "100%
    // " and an unclosed "%A" are passed over.
    for (std::size_t i = 0; i + 1 < page.size(); ++i) {
        if ((page[i] != '%' && page[i] != '$') || !nameStart(page[i + 1])) continue;
        std::size_t end = i + 2;
        while (end < page.size() && namePart(page[end]))
            ++end;
        if (page[i] == '$') {
            tokens.emplace_back(page.substr(i, end - i));
        } else if (end < page.size() && page[end] == '%') {
            tokens.emplace_back(page.substr(i, end + 1 - i));
        }
    }
    return tokens;
}

} // namespace blockpage::test
