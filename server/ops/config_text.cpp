/*
 * Turns option values into TOML text and help into comment lines, which ConfigText joins into a
 * file. TomlValue picks the form by the type the value holds and sends every string, alone or in a
 * list, through TomlString, so escaping is done in one place. For a path option, PrintedPath runs
 * before TomlValue.
 */
#include "server/ops/config_text.h"

#include <blockpage_host/text.h>

#include <filesystem>
#include <system_error>

namespace blockpage::ops {

namespace {

std::string TomlString(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\u00";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

std::string TomlValue(const OptionValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    if (const auto* number = std::get_if<std::uint32_t>(&value)) return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&value)) return TomlString(*text);
    std::string list = "[";
    for (const std::string& text : std::get<std::vector<std::string>>(value))
        list += (list.size() > 1 ? ", " : "") + TomlString(text);
    return list + "]";
}

OptionValue PrintedPath(const OptionValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text || text->empty()) return value;
    const std::filesystem::path path = host::PathFromUtf8(*text);
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(path, error);
    // When the path cannot be made whole, the value is printed as it was given.
    return error ? value : OptionValue(host::PathToUtf8(whole));
}

std::string CommentLines(std::string_view text) {
    constexpr std::size_t kWidth = 100;
    std::string lines;
    std::string line = "#";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // Words are never split; the first test keeps a bare "#" line from going out ahead of a
        // word too long to fit.
        if (line.size() > 1 && line.size() + 1 + word.size() > kWidth) {
            lines += line + "\n";
            line = "#";
        }
        if (!word.empty()) line += " " + std::string(word);
        start = end + 1;
    }
    return lines + line + "\n";
}

} // namespace blockpage::ops
