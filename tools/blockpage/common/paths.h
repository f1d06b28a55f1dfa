// Where the tool finds the module, the templates and the translations when the command line does not say.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace blockpage::tool {

// The value of an environment variable as UTF-8; nullopt when it is unset or empty.
std::optional<std::string> EnvironmentValue(const char* name);

// The first file named name in the folders of PATH that can be run.
std::optional<std::filesystem::path> FindOnPath(const std::string& name);

// The folder of the running executable.
std::filesystem::path ExecutableFolder();

// --module, else BLOCKPAGE_MODULE, else the module library next to the executable, else where an installation
// puts it relative to the executable.
std::filesystem::path ModulePath(const std::optional<std::string>& option);

// The templates folder: --templates, else BLOCKPAGE_TEMPLATES, else the installed or bundled samples.
// Must exist.
std::filesystem::path TemplatesFolder(const std::optional<std::string>& option);
// The translations folder: --translations, else BLOCKPAGE_TRANSLATIONS, else the installed or bundled
// samples. Must exist.
std::filesystem::path TranslationsFolder(const std::optional<std::string>& option);

} // namespace blockpage::tool
