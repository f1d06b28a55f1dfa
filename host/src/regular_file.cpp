#include <blockpage_host/regular_file.h>

#include <blockpage_host/text.h>

#include <system_error>

#if defined(_WIN32)
#include <oru/windows_api.h>
#else
#include <cerrno>
#include <cstdlib>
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

FileContent Outside(const std::string& name, const std::filesystem::path& folder) {
    FileContent content = Failure(oru::rc::kAccessDenied, name,
                                  folder.empty() ? "refused: its folder cannot be resolved"
                                                 : std::string(kLinkRefused) + PathToUtf8(folder));
    content.outside = true;
    return content;
}

// Whether a resolved path lies inside a resolved folder.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    const auto& full = path.native();
    const auto& prefix = folder.native();
    if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return false;
    const auto next = full[prefix.size()];
    const auto last = prefix.back();
    return last == '/' || last == '\\' || next == '/' || next == '\\';
}

#if defined(_WIN32)
class Handle {
public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

std::filesystem::path FinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) break;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return {};
}
#else
std::string Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}
#endif

} // namespace

std::filesystem::path ResolvedPath(const std::filesystem::path& folder) {
#if defined(_WIN32)
    const Handle handle(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return {};
    return FinalPath(handle.get());
#else
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return {};
    std::filesystem::path path(resolved);
    std::free(resolved);
    return path;
#endif
}

FileContent ReadRegularFile(const std::filesystem::path& path, std::uintmax_t limit,
                            const std::filesystem::path* inside) {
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
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return Failure(oru::rc::kAccessDenied, name, "cannot be opened");
    if (inside && !Inside(FinalPath(file.get()), *inside)) return Outside(name, *inside);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && static_cast<std::uintmax_t>(size.QuadPart) > limit)
        return Failure(kInvalidSize, name, OverLimit(static_cast<std::uintmax_t>(size.QuadPart), limit));
    FileContent content;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr))
            return Failure(oru::rc::kAccessDenied, name, "read error");
        if (got == 0) break;
        content.bytes.append(chunk, got);
        if (content.bytes.size() > limit)
            return Failure(kInvalidSize, name, "more than the limit of " + std::to_string(limit) + " bytes");
    }
    return content;
#else
    // Opened without blocking, so that a FIFO is seen for what it is instead of waiting for a writer.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failure(oru::rc::kAccessDenied, name, std::string("cannot be opened: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Failure(oru::rc::kAccessDenied, name, "cannot be examined");
    if (!S_ISREG(info.st_mode)) return Failure(oru::rc::kAccessDenied, name, Kind(info.st_mode));
    if (inside) {
        // Where the name leads now, and that still the file open: a link swapped since the open is refused too.
        const std::filesystem::path resolved = ResolvedPath(path);
        struct stat named {};
        if (resolved.empty() || ::stat(resolved.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
            named.st_ino != info.st_ino || !Inside(resolved, *inside))
            return Outside(name, *inside);
    }
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > limit) return Failure(kInvalidSize, name, OverLimit(size, limit));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Failure(oru::rc::kAccessDenied, name, "cannot be read");
    }
    FileContent content;
    content.bytes.reserve(static_cast<std::size_t>(size));
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure(oru::rc::kAccessDenied, name, "read error");
        if (got == 0) break;
        content.bytes.append(chunk, static_cast<std::size_t>(got));
        if (content.bytes.size() > limit) {
            return Failure(kInvalidSize, name, "grew to more than the limit of " + std::to_string(limit) + " bytes");
        }
    }
    return content;
#endif
}

} // namespace blockpage::host
