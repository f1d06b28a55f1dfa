// Files: CreateFileW, GetFileSize, ReadFile, GetFinalPathNameByHandleW and CloseHandle over POSIX descriptors, with
// the Windows error numbers that Windows gives for the same situations. Only regular files are opened (and folders
// with FILE_FLAG_BACKUP_SEMANTICS): a FIFO, a device or a socket is refused without waiting for a peer (it is opened
// non-blocking, then looked at), with the error a folder gives.
// A handle is a heap object known to a table of live handles, so a
// stale or made-up handle fails with ERROR_INVALID_HANDLE instead of touching memory.
#include <oru_platform/utf16_path.h>
#include <oru_platform/win32.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace {

struct FileObject {
    int fd;
    std::string path; // as opened
};

class HandleTable {
public:
    // Throws std::bad_alloc.
    HANDLE Add(int fd, std::string path) {
        auto* object = new FileObject{fd, std::move(path)};
        try {
            std::lock_guard lock(mutex_);
            live_.insert(object);
        } catch (...) {
            delete object;
            throw;
        }
        return object;
    }
    std::optional<int> Find(HANDLE handle) noexcept try {
        std::lock_guard lock(mutex_);
        auto it = live_.find(static_cast<FileObject*>(handle));
        if (it == live_.end()) return std::nullopt;
        return (*it)->fd;
    } catch (...) {
        return std::nullopt;
    }
    // The descriptor and the name a live handle was opened with. Throws std::bad_alloc.
    std::optional<FileObject> Copy(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = live_.find(static_cast<FileObject*>(handle));
        if (it == live_.end()) return std::nullopt;
        return **it;
    }
    // The descriptor of a handle that was live; the handle is gone afterwards.
    std::optional<int> Remove(HANDLE handle) noexcept try {
        FileObject* object = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = live_.find(static_cast<FileObject*>(handle));
            if (it == live_.end()) return std::nullopt;
            object = *it;
            live_.erase(it);
        }
        const int fd = object->fd;
        delete object;
        return fd;
    } catch (...) {
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::unordered_set<FileObject*> live_;
};

// Destroyed with the library, so that unloading the module leaves nothing behind; constructed on first use,
// it outlives every static object of the module that opens files after it.
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A missing file whose folder exists is "file not found"; a missing folder on the way is "path not found".
DWORD MissingEntryError(const std::string& path) {
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::string::size_type slash = path.rfind('/', end - 1);
    std::string parent;
    if (slash == std::string::npos) {
        parent = ".";
    } else if (slash == 0) {
        parent = "/";
    } else {
        parent = path.substr(0, slash);
    }
    return IsDirectory(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorFromErrno(int error, const std::string& path) {
    switch (error) {
    case ENOENT:
        return MissingEntryError(path);
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
    case ENXIO: // a FIFO without a reader, a socket: not a file
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Non-blocking, so that opening a FIFO never waits for its other end; no terminal becomes the controlling one.
int OpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileUtf8(const std::string& path, DWORD desiredAccess, DWORD creationDisposition, bool folders) {
    const bool read = (desiredAccess & GENERIC_READ) != 0;
    const bool write = (desiredAccess & GENERIC_WRITE) != 0;
    const int access = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;

    int fd = -1;
    bool existed = false;
    switch (creationDisposition) {
    case CREATE_NEW:
        fd = OpenRetrying(path, access | O_CREAT | O_EXCL);
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        fd = OpenRetrying(path, access | O_CREAT | O_EXCL);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = OpenRetrying(path, access | (creationDisposition == CREATE_ALWAYS ? O_TRUNC : 0));
        }
        break;
    case OPEN_EXISTING:
        fd = OpenRetrying(path, access);
        break;
    case TRUNCATE_EXISTING:
        if (!write) return Fail(ERROR_INVALID_PARAMETER);
        fd = OpenRetrying(path, access | O_TRUNC);
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (fd < 0) return Fail(ErrorFromErrno(errno, path));

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || (folders && S_ISDIR(info.st_mode)))) {
        ::close(fd);
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Reads and writes of the regular file block as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(ErrorFromErrno(error, path));
    }
    HANDLE handle = nullptr;
    try {
        handle = Handles().Add(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, void* /*securityAttributes*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
    try {
        const std::optional<std::string> path = oru_platform::Utf8PathFromWide(fileName);
        if (!path) return Fail(ERROR_INVALID_NAME);
        if (path->empty()) return Fail(ERROR_PATH_NOT_FOUND);
        return CreateFileUtf8(*path, desiredAccess, creationDisposition,
                              (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0);
    } catch (...) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
    const std::optional<int> fd = Handles().Find(file);
    if (!fd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    struct stat info {};
    if (::fstat(*fd, &info) != 0) {
        SetLastError(ErrorFromErrno(errno, {}));
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
    const auto low = static_cast<DWORD>(size);
    // The low part may be 0xFFFFFFFF for a real size: the caller then tells success by GetLastError.
    if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead, void* overlapped) {
    if (!numberOfBytesRead || overlapped || (!buffer && numberOfBytesToRead != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *numberOfBytesRead = 0;
    const std::optional<int> fd = Handles().Find(file);
    if (!fd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ssize_t count;
    do {
        count = ::read(*fd, buffer, numberOfBytesToRead);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        SetLastError(ErrorFromErrno(errno, {}));
        return FALSE;
    }
    *numberOfBytesRead = static_cast<DWORD>(count);
    return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, WCHAR* filePath, DWORD size, DWORD flags) {
    if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) || (!filePath && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        const std::optional<FileObject> object = Handles().Copy(file);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // The name resolved now, and it still the file the handle has open: a link changed since the open leads
        // elsewhere, and says nothing about where the handle's file is.
        char* resolved = ::realpath(object->path.c_str(), nullptr);
        if (!resolved) {
            SetLastError(ErrorFromErrno(errno, object->path));
            return 0;
        }
        const std::string final(resolved);
        std::free(resolved);
        struct stat opened {};
        struct stat named {};
        if (::fstat(object->fd, &opened) != 0 || ::stat(final.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        const std::optional<std::u16string> wide = oru_platform::WidePathFromUtf8(final);
        if (!wide) {
            SetLastError(ERROR_INVALID_NAME);
            return 0;
        }
        if (wide->size() >= size) return static_cast<DWORD>(wide->size() + 1);
        wide->copy(filePath, wide->size());
        filePath[wide->size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(wide->size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

BOOL CloseHandle(HANDLE object) {
    const std::optional<int> fd = Handles().Remove(object);
    if (!fd) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::close(*fd);
    return TRUE;
}
