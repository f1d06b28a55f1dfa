/*
 * Reads a whole regular file into memory, refusing folders, devices and the like as well as
 * content beyond a byte limit. ReadRegularFile checks that the path exists, then what it leads to,
 * then the size, and finally reads in chunks. The limit is tested again while reading, since the
 * file may grow after its size was taken. Failures come back as a result code and a message that
 * starts with the path, not as partial content.
 */
#include <blockpage_host/regular_file.h>

#include <blockpage_host/text.h>

#include <fstream>
#include <system_error>

#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blockpage::host {

namespace {

constexpr oru::ResultCode kInvalidSize = static_cast<oru::ResultCode>(0x8000005Cu);

// Builds a result without bytes, so content read before a failure is dropped.
FileContent Failure(oru::ResultCode result, const std::string& name, const std::string& what) {
    FileContent content;
    content.result = result;
    content.error = name + ": " + what;
    return content;
}

std::string OverLimit(std::uintmax_t size, std::uintmax_t limit) {
    return std::to_string(size) + " bytes, more than the limit of " + std::to_string(limit);
}

#if !defined(_WIN32)
std::string Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}
#endif

} // namespace

// A file of exactly limit bytes is accepted; one byte more is refused.
FileContent ReadRegularFile(const std::filesystem::path& path, std::uintmax_t limit) {
    const std::string name = PathToUtf8(path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
        // A bare name's folder is the current one.
        const bool folderMissing = path.has_parent_path() && !std::filesystem::is_directory(path.parent_path(), ec);
        return Failure(folderMissing ? oru::rc::kPathNotFound : oru::rc::kFileNotFound, name,
                       folderMissing ? "folder not found" : "file not found");
    }
#if defined(_WIN32)
    if (std::filesystem::is_directory(status)) return Failure(oru::rc::kAccessDenied, name, "is a folder");
    if (!std::filesystem::is_regular_file(status))
        return Failure(oru::rc::kAccessDenied, name, "is not a regular file");
    // A failure to get the size is passed over here, as the loop below enforces the limit on its
    // own.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) return Failure(kInvalidSize, name, OverLimit(size, limit));
    std::ifstream file(path, std::ios::binary);
    if (!file) return Failure(oru::rc::kAccessDenied, name, "cannot be opened");
    FileContent content;
    char chunk[16384];
    // The last, short read sets the stream's fail state but still delivers bytes, which gcount()
    // reveals. A file of 20000 bytes gives 16384, then 3616, then 0, which ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        content.bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (content.bytes.size() > limit)
            return Failure(kInvalidSize, name, "more than the limit of " + std::to_string(limit) + " bytes");
    }
    if (file.bad()) return Failure(oru::rc::kAccessDenied, name, "read error");
    return content;
#else
    // Opened without blocking, so that a FIFO is seen for what it is instead of waiting for a writer.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failure(oru::rc::kAccessDenied, name, std::string("cannot be opened: ") + std::strerror(errno));
    // Closes the descriptor on each return below, early or late.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Examines the open descriptor and not the path, so the answer holds for the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return Failure(oru::rc::kAccessDenied, name, "cannot be examined");
    if (!S_ISREG(info.st_mode)) return Failure(oru::rc::kAccessDenied, name, Kind(info.st_mode));
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limit) return Failure(kInvalidSize, name, OverLimit(size, limit));
    // Non-blocking mode was needed only for opening; from here on reads should wait for their
    // data.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Failure(oru::rc::kAccessDenied, name, "cannot be read");
    }
    FileContent content;
    // Comes after the limit check, so an oversized file cannot cause a large allocation.
    content.bytes.reserve(static_cast<std::size_t>(size));
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before it delivered data, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure(oru::rc::kAccessDenied, name, "read error");
        if (got == 0) break;
        content.bytes.append(chunk, static_cast<std::size_t>(got));
        // Tested after each chunk, so the content exceeds the limit by no more than one chunk
        // before the read is given up.
        if (content.bytes.size() > limit) {
            return Failure(kInvalidSize, name, "grew to more than the limit of " + std::to_string(limit) + " bytes");
        }
    }
    return content;
#endif
}

} // namespace blockpage::host
