#include "cli.h"

#include "commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

namespace blockpage::tool {

namespace {

// "compose, placeholder, gallery, check, tokens and serve".
std::string Names(const std::vector<CLI::App*>& commands) {
    std::string names;
    // The separator goes in front of a name: of three names the first gets none, the second ", "
    // and the third, where i + 1 is 3, " and ".
    for (std::size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    return names;
}

} // namespace

ExitStatus RunCommandLine(const std::vector<std::string>& arguments) {
    CLI::App app("Composes the module's notification pages and placeholders, checks templates and translations.",
                 "blockpage");
    app.require_subcommand(1);
    app.get_formatter()->column_width(34);
    // In the order --help lists them.
    AddComposeCommand(app);
    AddPlaceholderCommand(app);
    AddGalleryCommand(app);
    AddCheckCommand(app);
    AddTokensCommand(app);
    AddServeCommand(app);
#if BLOCKPAGE_TLS
    AddCaCommand(app);
    AddPassKeyCommand(app);
    AddPassHelperCommand(app);
#endif
    AddRequestsCommand(app);

    // A first word that names no subcommand is most likely a misspelt one.
    if (!arguments.empty() && !arguments.front().empty() && arguments.front().front() != '-') {
        const auto commands = app.get_subcommands([](CLI::App*) { return true; });
        const bool known = std::any_of(commands.begin(), commands.end(),
                                       [&](CLI::App* command) { return command->get_name() == arguments.front(); });
        if (!known)
            ThrowUsage("unknown subcommand '" + arguments.front() + "'; the subcommands are " + Names(commands));
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::RuntimeError& stop) {
        // A command ran and ended with this status (RunsWith).
        return static_cast<ExitStatus>(stop.get_exit_code());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return ExitStatus::kOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return ExitStatus::kOk;
    } catch (const CLI::ParseError& error) {
        ThrowUsage(std::string(error.what()) + " (see blockpage --help)");
    }

    return ExitStatus::kOk;
}

} // namespace blockpage::tool
