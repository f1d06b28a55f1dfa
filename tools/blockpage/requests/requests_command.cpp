// blockpage requests list|show|approve|deny: the administrator's side of the access requests users send from the
// block page. A table for a person, JSON (--json) for a script. Every text in a request is the user's: control
// bytes never reach the terminal as they are.
#include "command_options.h"
#include "commands.h"
#include "common/output.h"
#include "common/tool_error.h"
#include "pages/page_error.h"
#include "server/requests/request_json.h"
#include "server/requests/request_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blockpage::tool {

namespace {

using server::requests::AccessRequest;
using server::requests::RequestState;
using server::requests::RequestStore;

struct RequestsOptions {
    std::string store;
    bool json = false;
    std::string state = "pending";
    std::size_t limit = 100;
    std::int64_t id = 0;
    std::string subject = "client";
    std::string scope = "host";
    int days = 1;
};

std::unique_ptr<RequestStore> OpenStore(const RequestsOptions& options) {
    auto store = server::requests::OpenRequestStore(options.store);
    if (!store.Ok()) ThrowFailure("--store: " + store.Error());
    return std::move(store).Value();
}

void WriteJson(const nlohmann::ordered_json& value) {
    // A text that is not UTF-8 (the store keeps what the form sent) is written with U+FFFD, not refused.
    WriteStandardOutput(server::requests::RequestJsonText(value, 2) + "\n");
}

// A user's text for one cell of the terminal: control bytes (an escape sequence would drive the terminal) and
// line ends as %XX, cut to width bytes at a character's start.
std::string Cell(std::string_view text, std::size_t width) {
    std::string cell = pages::Quoted(text);
    cell = cell.substr(1, cell.size() - 2);
    if (cell.size() > width) {
        std::size_t cut = width - 1;
        while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80)
            --cut;
        cell = cell.substr(0, cut) + "~";
    }
    return cell;
}

std::string Row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i + 1 < cells.size())
            line += std::string(widths[i] > cells[i].size() ? widths[i] - cells[i].size() : 0, ' ') + "  ";
    }
    return line + "\n";
}

void WriteTable(const std::vector<AccessRequest>& requests) {
    const std::vector<std::string> header{"ID", "STATE", "CREATED", "CLIENT", "USER", "URL", "WHY"};
    const std::vector<std::size_t> limits{12, 8, 20, 39, 24, 60, 60};
    std::vector<std::vector<std::string>> rows;
    for (const AccessRequest& r : requests) {
        rows.push_back({std::to_string(r.id), std::string(server::requests::StateName(r.state)),
                        server::requests::UtcTime(r.createdAt), Cell(r.client, limits[3]), Cell(r.user, limits[4]),
                        Cell(r.url, limits[5]), Cell(r.justification, limits[6])});
    }
    std::vector<std::size_t> widths(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        widths[i] = header[i].size();
        for (const auto& row : rows)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string table = Row(header, widths);
    for (const auto& row : rows)
        table += Row(row, widths);
    if (rows.empty()) table += "(no requests)\n";
    WriteStandardOutput(table);
}

void WriteOne(const AccessRequest& request, bool json) {
    const nlohmann::ordered_json object = server::requests::RequestJson(request);
    if (json) return WriteJson(object);
    std::string text;
    for (const auto& [key, value] : object.items()) {
        if (value.is_object()) {
            for (const auto& [inner, innerValue] : value.items()) {
                text += key + "." + inner + ": " + Cell(innerValue.get<std::string>(), 4096) + "\n";
            }
        } else {
            text += key + ": " + Cell(value.is_string() ? value.get<std::string>() : value.dump(), 4096) + "\n";
        }
    }
    WriteStandardOutput(text);
}

ExitStatus RunList(const RequestsOptions& options) {
    server::requests::ListFilter filter;
    filter.limit = options.limit;
    if (options.state != "all") filter.state = server::requests::StateNamed(options.state);
    auto store = OpenStore(options);
    auto requests = store->List(filter);
    if (!requests.Ok()) ThrowFailure(requests.Error());
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const AccessRequest& request : requests.Value())
            list.push_back(server::requests::RequestJson(request));
        WriteJson(list);
    } else {
        WriteTable(requests.Value());
    }
    return ExitStatus::kOk;
}

ExitStatus RunShow(const RequestsOptions& options) {
    auto store = OpenStore(options);
    auto request = store->Find(options.id);
    if (!request.Ok()) ThrowFailure(request.Error());
    WriteOne(request.Value(), options.json);
    return ExitStatus::kOk;
}

ExitStatus RunDecide(const RequestsOptions& options, RequestState state) {
    server::requests::Decision decision;
    decision.state = state;
    decision.subject = *server::requests::SubjectNamed(options.subject);
    decision.scope = *server::requests::ScopeNamed(options.scope);
    decision.days = options.days;
    auto store = OpenStore(options);
    auto request = store->Decide(options.id, decision, static_cast<std::int64_t>(std::time(nullptr)));
    if (!request.Ok()) ThrowFailure(request.Error());
    WriteOne(request.Value(), options.json);
    return ExitStatus::kOk;
}

void AddCommon(CLI::App& command, RequestsOptions& options) {
    command
        .add_option("--store", options.store,
                    "The store: sqlite:PATH or postgresql://HOST/DATABASE (as serve "
                    "--requests-store)")
        ->required();
    command.add_flag("--json", options.json, "JSON instead of a table");
}

void AddId(CLI::App& command, RequestsOptions& options) {
    command.add_option("ID", options.id, "The request's id (the first column of list)")
        ->required()
        ->check(CLI::PositiveNumber);
}

} // namespace

void AddRequestsCommand(CLI::App& app) {
    CLI::App* requests =
        app.add_subcommand("requests", "Read and decide the access requests users send from the block page");
    requests->require_subcommand(1);

    auto listOptions = std::make_shared<RequestsOptions>();
    CLI::App* list = requests->add_subcommand("list", "The newest requests first");
    AddCommon(*list, *listOptions);
    list->add_option("--state", listOptions->state, "pending, approved, denied or all")
        ->check(CLI::IsMember({"pending", "approved", "denied", "all"}))
        ->capture_default_str();
    list->add_option("--limit", listOptions->limit, "At most this many")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
        ->capture_default_str();
    RunsWith(*list, [listOptions] { return RunList(*listOptions); });

    auto showOptions = std::make_shared<RequestsOptions>();
    CLI::App* show = requests->add_subcommand("show", "Every field of one request");
    AddCommon(*show, *showOptions);
    AddId(*show, *showOptions);
    RunsWith(*show, [showOptions] { return RunShow(*showOptions); });

    auto approveOptions = std::make_shared<RequestsOptions>();
    CLI::App* approve = requests->add_subcommand(
        "approve", "Let the client (or everyone) through to the request's host (or its address alone) for some days");
    AddCommon(*approve, *approveOptions);
    AddId(*approve, *approveOptions);
    approve->add_option("--for", approveOptions->subject, "client or everyone")
        ->check(CLI::IsMember({"client", "everyone"}))
        ->capture_default_str();
    approve->add_option("--scope", approveOptions->scope, "host or url")
        ->check(CLI::IsMember({"host", "url"}))
        ->capture_default_str();
    approve->add_option("--days", approveOptions->days, "How long the approval lasts, 1 to 90 days")
        ->check(CLI::Range(1, server::requests::kMaxGrantDays))
        ->capture_default_str();
    RunsWith(*approve, [approveOptions] { return RunDecide(*approveOptions, RequestState::kApproved); });

    auto denyOptions = std::make_shared<RequestsOptions>();
    CLI::App* deny = requests->add_subcommand("deny", "Refuse the request (and take back an approval of it)");
    AddCommon(*deny, *denyOptions);
    AddId(*deny, *denyOptions);
    RunsWith(*deny, [denyOptions] { return RunDecide(*denyOptions, RequestState::kDenied); });
}

} // namespace blockpage::tool
