/*
 * Delivers finished bytes to a file, a device or standard output and throws a failure when that
 * does not work. For a regular file WriteFileAtomically follows links, checks the target, fills a
 * temporary file in the same folder, sets its permissions and closes it, and touches the target's
 * name only in the last step, by a rename or a link. A failure after the temporary file was
 * created removes it before the error is thrown. On POSIX systems a target such as a FIFO or a
 * device goes to WriteSpecial instead.
 */
#include "common/output.h"

#include "common/tool_error.h"

#include <blockpage_host/text.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotWrite(const fs::path& file, const std::string& reason) {
    ThrowFailure("cannot write '" + host::PathToUtf8(file) + "': " + reason);
}

// A name beside file that nobody can guess: 64 random bits.
fs::path TemporaryBeside(const fs::path& file) {
    // One generator per thread, seeded once: the first draw fills the upper 32 bits of the seed,
    // the second the lower ones.
    static thread_local std::mt19937_64 random{[] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }()};
    // The suffix needs 22 bytes: 5 for ".tmp-", 16 hex digits and the terminating null.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random()));
    fs::path temporary = file;
    // Appends to the name without a separator, so the temporary file lands in the target's folder
    // and therefore on the same file system, which rename and link need.
    temporary += host::PathFromUtf8(suffix);
    return temporary;
}

// The file a chain of symbolic links ends at (file itself when it is none), so that a link stays a link.
fs::path FollowLinks(const fs::path& file) {
    fs::path path = file;
    // The limit ends a circle of links, which would otherwise be followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        // A path that does not exist is no link either and is returned, so a new file, or the
        // missing file a link points to, can be created there.
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        const fs::path target = fs::read_symlink(path, error);
        if (error) CannotWrite(file, "its link cannot be read (" + error.message() + ")");
        // A relative target counts from the link's folder, not the working folder: out/a pointing
        // to ../b gives out/../b.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    CannotWrite(file, "too many levels of symbolic links");
}

#if defined(_WIN32)

int OpenNew(const fs::path& path) {
    int fd = -1;
    _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    return fd;
}
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // _write takes an unsigned count and returns an int; pieces of at most 1 GiB fit both.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int written = _write(fd, bytes.data(), chunk);
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
int CloseFile(int fd) {
    return _close(fd);
}

#else

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered; the loop goes on with the rest. A call
        // interrupted by a signal before it wrote anything is repeated.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
int CloseFile(int fd) {
    return ::close(fd);
}

// A FIFO, a device: written directly, as what reads it expects; a FIFO without a reader is not waited for.
void WriteSpecial(const fs::path& file, const struct stat& info, std::string_view bytes) {
    // Opening a socket can fail with ENXIO as well, which is read below as a FIFO without a
    // reader, so sockets are sorted out first.
    if (S_ISSOCK(info.st_mode)) CannotWrite(file, "it is a socket");
    int fd;
    do {
        // O_NONBLOCK makes the open of a FIFO without a reader fail at once instead of waiting;
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        CannotWrite(file, errno == ENXIO ? std::string("it is a FIFO that nothing reads") : std::strerror(errno));
    }
    // The path may lead to something else since the caller's stat, so the opened descriptor is
    // examined again: a regular file must not be overwritten in place. O_NONBLOCK is then cleared,
    // so that writes wait for a slow reader instead of failing with EAGAIN.
    struct stat opened {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        CannotWrite(file, "it changed while it was opened");
    }
    const bool written = WriteAll(fd, bytes);
    // close can change errno, so the value from WriteAll is kept for the message.
    const int error = errno;
    if (::close(fd) != 0 || !written) CannotWrite(file, std::strerror(written ? errno : error));
}

#endif

} // namespace

void WriteFileAtomically(const fs::path& requested, std::string_view bytes, const WriteRule& rule) {
    std::error_code error;
    const fs::path file = FollowLinks(requested);
    // A bare name such as page.html has no parent path; its folder is the working folder.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, error)) {
        CannotWrite(requested, "folder '" + host::PathToUtf8(folder) + "' does not exist");
    }

#if defined(_WIN32)
    if (fs::is_directory(file, error)) CannotWrite(requested, "it is a folder");
    if (fs::exists(file, error) && !fs::is_regular_file(file, error)) CannotWrite(requested, "it is not a file");
    if (rule.keepExisting && fs::exists(fs::symlink_status(requested, error)))
        CannotWrite(requested, "it exists already");
#else
    struct stat target {};
    const bool exists = ::stat(file.c_str(), &target) == 0;
    struct stat link {};
    // lstat looks at the link itself, so a link that points nowhere counts as existing too.
    if (rule.keepExisting && ::lstat(requested.c_str(), &link) == 0) CannotWrite(requested, "it exists already");
    if (exists && S_ISDIR(target.st_mode)) CannotWrite(requested, "it is a folder");
    if (exists && !S_ISREG(target.st_mode)) return WriteSpecial(requested, target, bytes);
#endif

    // A regular file, or none yet: a new file beside it, created exclusively (a link or a file put there first
    // is never written through), then renamed over it.
    fs::path temporary;
    int fd = -1;
    // A name already taken (EEXIST) is worth another random name, up to 16 times; other errors
    // would only repeat.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = TemporaryBeside(file);
#if defined(_WIN32)
        fd = OpenNew(temporary);
#else
        // Creating the file with the requested mode keeps it from being open to more users than
        // asked, even while it is being filled. The umask can take bits away here, 0666 becoming
        // 0644 under 022, which is why fchmod sets the exact bits later.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(rule.mode.value_or(0666)));
#endif
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        CannotWrite(requested, std::string("cannot create a file in its folder (") + std::strerror(errno) + ")");
    bool written = WriteAll(fd, bytes);
    // Holds the first failure: the later steps set it only while written is still true, so a close
    // after a failed write cannot hide the real reason.
    int failure = errno;
#if !defined(_WIN32)
    // The permissions asked for, else the target's as they were.
    if (written && (rule.mode || exists) &&
        ::fchmod(fd, rule.mode ? static_cast<mode_t>(*rule.mode) : target.st_mode & 07777) != 0) {
        written = false;
        failure = errno;
    }
#endif
    // The file is closed whatever happened before, and ahead of the rename, since some file
    // systems report a write error only on close.
    if (CloseFile(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        fs::remove(temporary, error);
        CannotWrite(requested, std::strerror(failure));
    }
#if !defined(_WIN32)
    if (rule.keepExisting) {
        // A link fails where a file exists; a rename would replace it.
        const int linked = ::link(temporary.c_str(), file.c_str());
        const int linkError = errno;
        // After a successful link the file has two names and this drops the temporary one; after a
        // failed link it cleans up. linkError was saved first because the removal may change
        // errno.
        fs::remove(temporary, error);
        if (linked != 0) CannotWrite(requested, linkError == EEXIST ? "it exists already" : std::strerror(linkError));
        return;
    }
#endif
    // Replaces an existing file in one step, so a reader finds either the old content or the new.
    fs::rename(temporary, file, error);
    if (error) {
        const std::string reason = error.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        CannotWrite(requested, reason);
    }
}

void WriteStandardOutput(std::string_view bytes) {
#if defined(_WIN32)
    // Text still in the buffer is flushed before the switch, as the new mode would apply to it
    // too.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        ThrowFailure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    FlushStandardOutput();
}

void FlushStandardOutput() {
    // ferror remembers an earlier failed write that a successful flush would not show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        ThrowFailure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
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
    // The second test covers a path where no error was reported and yet no folder stands; the
    // message then ends without a reason.
    if (error || !fs::is_directory(folder, error)) {
        ThrowFailure("cannot make the folder '" + host::PathToUtf8(folder) + "'" +
                     (error ? ": " + error.message() : std::string()));
    }
}

} // namespace blockpage::tool
