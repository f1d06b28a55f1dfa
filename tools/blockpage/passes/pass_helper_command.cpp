// blockpage pass-helper: Squid's external ACL helper that honours warn pages' passes in redirect set-ups
// (url_rewrite_program, deny_info): the lines of Squid's helper protocol in on standard input, the answers out on
// standard output, refusals on standard error (Squid's cache.log), each reason at most once per interval.
#include "command_options.h"
#include "commands.h"
#include "common/tool_error.h"
#include "server/ops/repeat_limited_log.h"
#include "server/passes/pass_helper.h"
#include "server/requests/approval_set.h"
#include "server/requests/request_store.h"

#include <blockpage_host/text.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace blockpage::tool {

namespace {

struct PassHelperOptions {
    std::string passKey;
    std::string passKeyPrevious;
    unsigned passLifetime = 900;
    std::string requestsStore;
};

bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

ExitStatus RunPassHelper(const PassHelperOptions& options) {
    namespace passes = server::passes;
    host::Result<passes::PassKeys> keys =
        passes::ReadPassKeys(host::PathFromUtf8(options.passKey), host::PathFromUtf8(options.passKeyPrevious));
    if (!keys.Ok()) ThrowUsage(keys.Error());
    const passes::PassAuthority authority(std::move(keys).Value(), passes::WarnRules(),
                                          std::chrono::seconds(options.passLifetime));
    // With the store of access requests, the approvals in force let their clients through as well.
    std::unique_ptr<server::requests::RequestStore> store;
    std::optional<server::requests::ApprovalSet> approvals;
    passes::PassHelper::Standing standing;
    if (!options.requestsStore.empty()) {
        host::Result<std::unique_ptr<server::requests::RequestStore>> opened =
            server::requests::OpenRequestStore(options.requestsStore);
        if (!opened.Ok()) ThrowFailure("--requests-store: " + opened.Error());
        store = std::move(opened).Value();
        approvals.emplace(*store);
        standing = [&approvals](std::string_view address, std::string_view user, std::string_view host,
                                std::string_view url, std::string_view feature) {
            return approvals->Allows(address, user, host, url, feature);
        };
    }
    passes::PassHelper helper(authority, passes::PassHelper::kDefaultMemory, std::move(standing));
    server::RepeatLimitedLog log([](const std::string& line) {
        const std::string text = "blockpage pass-helper: " + line + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    });

    // The line read so far; a line longer than the helper keeps is answered for what it kept, its rest skipped.
    std::string pending;
    bool skipping = false;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // Squid closed the pipe: it is done with this helper
        std::string answers;
        std::string_view input(buffer, static_cast<std::size_t>(got));
        while (!input.empty()) {
            const std::size_t end = input.find('\n');
            const bool whole = end != std::string_view::npos;
            if (!skipping)
                pending.append(input.substr(0, end).substr(0, passes::PassHelper::kMaxLine - pending.size()));
            const bool full = !skipping && pending.size() >= passes::PassHelper::kMaxLine;
            if ((whole && !skipping) || full) {
                if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                const passes::PassHelper::Reply reply = helper.Answer(pending);
                answers += reply.line;
                if (reply.refusal) {
                    const std::string reason(passes::RefusalName(*reply.refusal));
                    log.Write(reason, "a pass was refused: " + reason);
                }
                pending.clear();
                skipping = full && !whole;
            } else if (whole) {
                skipping = false; // the end of a line answered already
            }
            if (!whole) break;
            input.remove_prefix(end + 1);
        }
        log.Flush();
        if (!answers.empty() && !WriteAll(answers)) return ExitStatus::kFailed;
    }
    return ExitStatus::kOk;
}

} // namespace

void AddPassHelperCommand(CLI::App& app) {
    auto options = std::make_shared<PassHelperOptions>();
    CLI::App* helper = app.add_subcommand(
        "pass-helper", "Squid's external ACL helper that lets a client through to a host once it brings a warn "
                       "page's pass in the address, until the pass expires (redirect set-ups)");
    helper->add_option("--pass-key", options->passKey, "The key FILE serve --pass-key signs passes with")->required();
    helper->add_option("--pass-key-previous", options->passKeyPrevious, "The key FILE before it, while keys rotate");
    helper->add_option("--requests-store", options->requestsStore,
                       "serve's --requests-store: the approvals of access requests let their clients through too "
                       "(read again every 5 seconds)");
    helper->add_option("--pass-lifetime", options->passLifetime, "serve's --pass-lifetime: the longest a pass lasts")
        ->capture_default_str()
        ->check(CLI::Range(60U, 86400U));
    helper->footer("squid.conf: external_acl_type blockpage_pass ttl=5 negative_ttl=0 concurrency=100 %>a %un %>rd "
                   "%>ru /usr/bin/blockpage pass-helper --pass-key FILE (docs/server.md: warn pages)");
    RunsWith(*helper, [options] { return RunPassHelper(*options); });
}

} // namespace blockpage::tool
