/*
 * Settles where the tool's files are through a chain of fallbacks: the command-line option, then
 * an environment variable, then places relative to the executable. Folder runs that chain for
 * templates and translations and insists that the result is a folder. ModulePath returns its
 * choice unchecked, so a wrong module path shows up only when it is loaded.
 */
#include "common/paths.h"

#include "common/tool_error.h"

#include <blockpage_host/text.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <oru/windows_api.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

// With the error_code overload a path that cannot be queried counts as absent instead of throwing,
// so the callers go on to their next candidate.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// An installed tool finds the samples where the installation put them, relative to itself; a tool in the build
// tree finds the bundled ones.
fs::path SamplesFolder() {
    const fs::path installed = ExecutableFolder() / host::PathFromUtf8(BLOCKPAGE_INSTALLED_SAMPLES_DIR);
    return Exists(installed) ? installed.lexically_normal() : host::PathFromUtf8(BLOCKPAGE_SAMPLES_DIR);
}

fs::path Folder(const std::optional<std::string>& option, const char* variable, const char* sampleFolder,
                const char* what) {
    std::string chosen;
    // An option that is present but empty still wins over the environment and then fails the
    // folder check below, whereas an empty variable counts as unset.
    if (option) {
        chosen = *option;
    } else if (auto value = EnvironmentValue(variable)) {
        chosen = *value;
    } else {
        chosen = host::PathToUtf8(SamplesFolder() / sampleFolder);
    }
    fs::path folder = host::PathFromUtf8(chosen);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        // The second query tells a wrong kind from a missing path: for an existing plain file the
        // message ends in "does not exist as a folder".
        ThrowUsage(std::string(what) + " folder '" + chosen + "' does not exist" +
                   (fs::exists(folder, error) ? " as a folder" : ""));
    }
    return folder;
}

} // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
#if defined(_WIN32)
    // Each char is widened on its own, which suits ASCII names such as PATH.
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (!value || !*value) return std::nullopt;
    return host::PathToUtf8(fs::path(value));
#else
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
#endif
}

#if defined(_WIN32)
std::optional<fs::path> FindOnPath(const std::string& name) {
    const auto path = EnvironmentValue("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        // For the last entry find gives npos, which min cuts to the size. "a;b" yields 0-1 and
        // 2-3, then start becomes 4 and ends the loop.
        const std::size_t end = std::min(path->find(';', start), path->size());
        const fs::path folder = host::PathFromUtf8(path->substr(start, end - start));
        for (const char* suffix : {"", ".exe"}) {
            const fs::path candidate = folder / host::PathFromUtf8(name + suffix);
            std::error_code error;
            // An empty entry is skipped, since the candidate would otherwise be looked up in the
            // current directory.
            if (!folder.empty() && fs::is_regular_file(candidate, error)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}
#else
std::optional<fs::path> FindOnPath(const std::string& name) {
    const auto path = EnvironmentValue("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        const std::size_t end = std::min(path->find(':', start), path->size());
        const std::string folder = path->substr(start, end - start);
        // An empty entry in a POSIX PATH stands for the current directory.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        // Folders can pass X_OK too, hence the regular file test after it.
        if (access(candidate.c_str(), X_OK) == 0) {
            std::error_code error;
            if (fs::is_regular_file(candidate, error)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}
#endif

fs::path ExecutableFolder() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fs::current_path();
        // A full buffer means the name was cut off, so the call is repeated with twice the room
        // until the length is below the size.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return fs::path(buffer).parent_path();
#else
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
#endif
}

fs::path ModulePath(const std::optional<std::string>& option) {
    if (option) return host::PathFromUtf8(*option);
    if (auto value = EnvironmentValue("BLOCKPAGE_MODULE")) return host::PathFromUtf8(*value);
    fs::path beside = ExecutableFolder() / BLOCKPAGE_MODULE_FILE_NAME;
    if (Exists(beside)) return beside;
    const fs::path installed = ExecutableFolder() / host::PathFromUtf8(BLOCKPAGE_INSTALLED_MODULE);
    // When neither place has the module, the path beside the executable is returned, so a load
    // error names that one.
    return Exists(installed) ? installed.lexically_normal() : beside;
}

fs::path TemplatesFolder(const std::optional<std::string>& option) {
    return Folder(option, "BLOCKPAGE_TEMPLATES", "templates", "templates");
}

fs::path TranslationsFolder(const std::optional<std::string>& option) {
    return Folder(option, "BLOCKPAGE_TRANSLATIONS", "translations", "translations");
}

} // namespace blockpage::tool
