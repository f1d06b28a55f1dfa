/*
 * Delivers finished bytes either to a file or to standard output. WriteResult picks the
 * destination; a file is written under a temporary name in its own folder and then renamed into
 * place, while standard output is written directly and flushed. A failed check or write ends in
 * ThrowFailure, with a message that names the file or folder concerned where there is one.
 */
#include "output.h"

#include "tool_error.h"

#include <blockpage_host/text.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

// A name no other writer uses at the same time: the process, a counter and the clock.
fs::path TemporaryBeside(const fs::path& file) {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const long long process = _getpid();
#else
    const long long process = getpid();
#endif
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    // Process 4120, on its second call at tick 98765432109, gets ".tmp-4120-1-432109". It is
    // appended to the full name, so the temporary file stays in the target's folder and the rename
    // does not cross file systems.
    const std::string suffix = ".tmp-" + std::to_string(process) + "-" + std::to_string(counter++) + "-" +
                               std::to_string(static_cast<unsigned long long>(tick) % 1000000u);
    fs::path temporary = file;
    temporary += host::PathFromUtf8(suffix);
    return temporary;
}

[[noreturn]] void CannotWrite(const fs::path& file, const std::string& reason) {
    ThrowFailure("cannot write '" + host::PathToUtf8(file) + "': " + reason);
}

} // namespace

void WriteFileAtomically(const fs::path& file, std::string_view bytes) {
    std::error_code error;
    // A bare name such as "page.html" has an empty parent path, which would fail the folder check.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, error)) CannotWrite(file, "folder '" + host::PathToUtf8(folder) + "' does not exist");
    if (fs::is_directory(file, error)) CannotWrite(file, "it is a folder");

    const fs::path temporary = TemporaryBeside(file);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) CannotWrite(file, std::string("cannot create a file in its folder (") + std::strerror(errno) + ")");
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes buffered bytes, so a full disk may show only now; the stream is tested
        // after it.
        out.close();
        if (!out) {
            // Copied before the removal, which may change errno.
            const std::string reason = std::strerror(errno);
            fs::remove(temporary, error);
            CannotWrite(file, reason);
        }
    }
    fs::rename(temporary, file, error);
    if (error) {
        const std::string reason = error.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        CannotWrite(file, reason);
    }
}

void WriteStandardOutput(std::string_view bytes) {
#if defined(_WIN32)
    std::fflush(stdout);
    // The flush above comes first so that text already buffered is written in the old mode.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        ThrowFailure("cannot write to standard output");
    }
    // fwrite may only have filled the buffer, so a write error can first appear here.
    if (std::fflush(stdout) != 0) ThrowFailure("cannot write to standard output");
}

void WriteResult(const std::optional<fs::path>& file, std::string_view bytes) {
    if (file) {
        WriteFileAtomically(*file, bytes);
    } else {
        WriteStandardOutput(bytes);
    }
}

void MakeOutputFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // The result of create_directories is not used, because it is false for a folder that already
    // exists.
    if (error || !fs::is_directory(folder, error)) {
        ThrowFailure("cannot make the folder '" + host::PathToUtf8(folder) + "'" +
                     (error ? ": " + error.message() : std::string()));
    }
}

} // namespace blockpage::tool
