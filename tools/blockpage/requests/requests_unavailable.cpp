// blockpage requests on a build without a store (Windows): the command is there, and says why it cannot work.
#include "command_options.h"
#include "commands.h"
#include "common/tool_error.h"

namespace blockpage::tool {

void AddRequestsCommand(CLI::App& app) {
    CLI::App* requests = app.add_subcommand(
        "requests", "Read and decide the access requests users send from the block page (not in this build)");
    requests->allow_extras();
    RunsWith(*requests, []() -> ExitStatus {
        ThrowUsage("requests: this build has no access-request store (SQLite and PostgreSQL come with the Linux "
                   "build)");
    });
}

} // namespace blockpage::tool
