#include "json_string_table.h"

#include <blockpage_host/text.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <new>
#include <system_error>

namespace blockpage::host {

namespace {

JsonStringTable Failure(oru::ResultCode result, std::string error) {
    JsonStringTable table;
    table.result = result;
    table.error = std::move(error);
    return table;
}

} // namespace

JsonStringTable ReadJsonStringTable(const std::filesystem::path& path) {
    const std::string name = PathToUtf8(path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        const bool folderMissing = !std::filesystem::is_directory(path.parent_path(), ec);
        return Failure(folderMissing ? oru::rc::kPathNotFound : oru::rc::kFileNotFound,
                       name + (folderMissing ? ": folder not found" : ": file not found"));
    }
    if (std::filesystem::is_directory(status)) return Failure(oru::rc::kAccessDenied, name + ": is a folder");

    std::ifstream file(path, std::ios::binary);
    if (!file) return Failure(oru::rc::kAccessDenied, name + ": cannot be opened");
    std::string text;
    char chunk[16384];
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) return Failure(oru::rc::kAccessDenied, name + ": read error");

    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Failure(oru::rc::kInvalidArgument, name + ": not valid JSON: " + e.what());
    }
    if (!document.is_object()) {
        return Failure(kInvalidType, name + ": expected one JSON object of names and texts");
    }
    JsonStringTable table;
    table.entries.reserve(document.size());
    for (auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            return Failure(kInvalidType, name + ": the value of \"" + key + "\" is not a string");
        }
        table.entries.emplace_back(key, value.get<std::string>());
    }
    return table;
}

} // namespace blockpage::host
