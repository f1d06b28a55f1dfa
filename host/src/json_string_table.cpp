#include "json_string_table.h"

#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <new>
#include <system_error>

namespace blockpage::host {

namespace {

// Bytes of a parser message or a key quoted in an error.
constexpr std::size_t kQuoted = 160;

JsonStringTable Failure(oru::ResultCode result, std::string error) {
    JsonStringTable table;
    table.result = result;
    table.error = std::move(error);
    return table;
}

} // namespace

JsonStringTable ReadJsonStringTable(const std::filesystem::path& path, std::uintmax_t sizeLimit,
                                    const std::filesystem::path* inside) {
    const std::string name = PathToUtf8(path);
    FileContent file = ReadRegularFile(path, sizeLimit, inside);
    if (oru::Failed(file.result)) return Failure(file.result, std::move(file.error));
    const std::string& text = file.bytes;

    nlohmann::json document;
    // The parsed object keeps one text per name; a name given twice is seen as the parser reads it.
    std::vector<std::string> names;
    const auto seeName = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) names.push_back(parsed.get<std::string>());
        return true;
    };
    try {
        document = nlohmann::json::parse(text, seeName);
    } catch (const nlohmann::json::parse_error& e) {
        return Failure(oru::rc::kInvalidArgument, name + ": not valid JSON: " + Shorten(e.what(), kQuoted));
    }
    if (!document.is_object()) {
        return Failure(kInvalidType, name + ": expected one JSON object of names and texts");
    }
    JsonStringTable table;
    table.entries.reserve(document.size());
    for (auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            return Failure(kInvalidType, name + ": the value of \"" + Shorten(key, kQuoted) + "\" is not a string");
        }
        table.entries.emplace_back(key, value.get<std::string>());
    }
    if (names.size() != table.entries.size()) {
        std::sort(names.begin(), names.end());
        for (auto it = names.begin(); (it = std::adjacent_find(it, names.end())) != names.end();) {
            table.duplicates.push_back(*it);
            it = std::upper_bound(it, names.end(), *it);
        }
    }
    return table;
}

} // namespace blockpage::host
