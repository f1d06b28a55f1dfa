// The subcommands of blockpage: each adds itself, its options and what it runs to the command line.
#pragma once

#include <CLI/CLI.hpp>

namespace blockpage::tool {

void AddComposeCommand(CLI::App& app);
void AddPlaceholderCommand(CLI::App& app);
void AddGalleryCommand(CLI::App& app);
void AddCheckCommand(CLI::App& app);
void AddTokensCommand(CLI::App& app);
void AddServeCommand(CLI::App& app);
// The CA of serve's HTTPS listeners (builds with TLS only).
void AddCaCommand(CLI::App& app);
// The key of warn pages' passes and Squid's helper that honours them (builds with TLS only).
void AddPassKeyCommand(CLI::App& app);
void AddPassHelperCommand(CLI::App& app);
// The access requests' store: list, show, approve, deny (a line saying it is missing where the build has none).
void AddRequestsCommand(CLI::App& app);

} // namespace blockpage::tool
