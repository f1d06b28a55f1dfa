/*
 * Runs a program to its end and returns its exit status, with standard input from the null device
 * and the output streams sent to files or discarded. The Windows and POSIX bodies of RunProgram
 * take the same path: build the arguments, set up the streams, start the child, then wait with or
 * without a deadline. A result of -1 stands for a child that could not be started or whose status
 * is not known, and kTimedOut for one stopped at the deadline.
 */
#include <blockpage_host/process.h>

#include <blockpage_host/text.h>

#include <oru/windows_api.h>

#include <algorithm>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
#endif

namespace blockpage::host {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

// One argument quoted the way the C runtime splits a command line.
std::wstring Quote(const std::wstring& argument) {
    // An empty argument still needs its pair of quotes, or it would vanish from the child's
    // argument list. Backslashes alone need none, as they are special only in front of a quote.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote itself: one
        // backslash and a quote become 1 * 2 + 1 = 3 backslashes and the quote. Before other
        // characters the run is copied unchanged.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows a trailing run, so the run is doubled; otherwise its last
    // backslash would escape that quote and the argument would run on into the next one.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// The file for an output stream, inheritable; the null device for an empty path.
HANDLE OpenOutput(const fs::path& file, bool asItIs, SECURITY_ATTRIBUTES& inherit) {
    if (file.empty()) {
        return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
    }
    // OPEN_EXISTING needs the file to be there and keeps its content, while CREATE_ALWAYS creates
    // or empties it.
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, asItIs ? OPEN_EXISTING : CREATE_ALWAYS,
                       0, nullptr);
}

void CloseValid(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

} // namespace

int RunProgram(const fs::path& program, const std::vector<std::string>& arguments, const ProgramOptions& options) {
    std::wstring commandLine = Quote(program.wstring());
    // PathFromUtf8 serves as the UTF-8 to UTF-16 conversion here, also for arguments that are not
    // paths.
    for (const std::string& argument : arguments)
        commandLine += L" " + Quote(PathFromUtf8(argument).wstring());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = OpenOutput(options.out, options.outAsItIs, inherit);
    HANDLE err = OpenOutput(options.err, false, inherit);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the mutable buffer. Handle
    // inheritance has to be on for the three streams to reach the child.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        options.noWindow ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &startup, &process);
    // A started child has its own inherited handles, so the parent's are closed whatever the
    // outcome.
    CloseValid(in);
    CloseValid(out);
    CloseValid(err);
    if (!started) return -1;
    // INFINITE means no deadline, so a longer timeout is cut to INFINITE - 1 to remain a finite
    // wait.
    const DWORD wait =
        options.timeout ? static_cast<DWORD>(std::min<long long>(options.timeout->count(), INFINITE - 1)) : INFINITE;
    if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the termination; this wait lets the process really end
        // before kTimedOut is returned.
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

#else

namespace {

// Without O_TRUNC an asItIs file is overwritten from its start, and without O_CREAT it must
// already exist. Other files are created for the owner only, or emptied.
void AddOutput(posix_spawn_file_actions_t& actions, int descriptor, const fs::path& file, bool asItIs) {
    if (file.empty()) {
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_WRONLY, 0);
    } else if (asItIs) {
        posix_spawn_file_actions_addopen(&actions, descriptor, file.c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, descriptor, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
}

// The child's status once it ends, or kTimedOut after stopping its process group at the deadline.
int Wait(pid_t child, const std::optional<std::chrono::milliseconds>& timeout) {
    int status = 0;
    if (!timeout) {
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        // A child ended by a signal has no exit code and is reported as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
        // Checked before the deadline, so a child that has already ended keeps its own status even
        // when the time is up.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative id addresses the whole process group. It equals the child's id because
            // RunProgram makes the child a group leader whenever there is a timeout.
            kill(-child, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int RunProgram(const fs::path& program, const std::vector<std::string>& arguments, const ProgramOptions& options) {
    std::vector<std::string> texts = {program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // The pointers refer into texts, which must not change or go away until the spawn is done.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.outClosed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        AddOutput(actions, 1, options.out, options.outAsItIs);
    }
    AddOutput(actions, 2, options.err, false);
    // With a timeout, a process group of its own, so that a program that hangs is stopped with every process it
    // started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.timeout) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own process id, as Wait expects.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t child = 0;
    const int spawned = posix_spawn(&child, texts.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    return Wait(child, options.timeout);
}

#endif

} // namespace blockpage::host
