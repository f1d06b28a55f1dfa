/*
 * Runs a program directly, without a shell, and looks programs up on PATH, with one implementation
 * for Windows and one for POSIX. RunProgram does no lookup of its own, so a bare name has to go
 * through FindOnPath first. Both versions of RunProgram fold every outcome into one int and
 * collect the ended child before they return.
 */
#include "process.h"

#include "paths.h"

#include <blockpage_host/text.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
#endif

namespace blockpage::tool {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

// One argument quoted the way the C runtime splits a command line.
std::wstring Quote(const std::wstring& argument) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them, so a run is held back until the
        // next character is known. One backslash before a quote becomes three: two for itself and
        // one that escapes the quote.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote comes next, so a trailing run is doubled to keep it from escaping that
    // quote.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

} // namespace

int RunProgram(const fs::path& program, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    std::wstring commandLine = Quote(program.wstring());
    for (const std::string& argument : arguments)
        commandLine += L" " + Quote(host::PathFromUtf8(argument).wstring());

    // The child can use the null device only if it inherits the handle, which takes both this flag
    // and the TRUE passed to CreateProcessW.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) return -1;
    // INFINITE as a wait would switch the time limit off, so longer timeouts are cut to the
    // largest finite value.
    const auto wait = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
    if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process has ended; this wait makes sure it is gone.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return kTimedOut;
    }
    DWORD status = 0;
    const BOOL known = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(status) : -1;
}

std::optional<fs::path> FindOnPath(const std::string& name) {
    const auto path = EnvironmentValue("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        const std::size_t end = std::min(path->find(';', start), path->size());
        const fs::path folder = host::PathFromUtf8(path->substr(start, end - start));
        for (const char* suffix : {"", ".exe"}) {
            const fs::path candidate = folder / host::PathFromUtf8(name + suffix);
            std::error_code error;
            // An empty PATH entry is skipped here, while the POSIX version takes it as the current
            // folder.
            if (!folder.empty() && fs::is_regular_file(candidate, error)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

#else

int RunProgram(const fs::path& program, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    std::vector<std::string> texts;
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // The pointers are taken only once texts is complete, since a string added later could move
    // the others and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A process group of its own, so that a browser that hangs is stopped with every process it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own process id the group id, which the kill of -child below
    // depends on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, texts.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs, so the loop can also watch the deadline. The
        // child is asked first, so one that has already ended reports its status even when the
        // time is up.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-child, SIGKILL);
            // The killed child is still reaped, so that it does not stay behind as a zombie.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<fs::path> FindOnPath(const std::string& name) {
    const auto path = EnvironmentValue("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        // With no separator left, find gives npos and the entry runs to the end of the string. For
        // "/bin:/usr" (size 9) the entries are 0 to 4 and 5 to 9; start then becomes 10 and the
        // loop ends.
        const std::size_t end = std::min(path->find(':', start), path->size());
        const std::string folder = path->substr(start, end - start);
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        // Folders pass the X_OK test too, hence the check for a regular file after it.
        if (access(candidate.c_str(), X_OK) == 0) {
            std::error_code error;
            if (fs::is_regular_file(candidate, error)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

#endif

} // namespace blockpage::tool
