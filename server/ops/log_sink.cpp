#include "server/ops/log_sink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blockpage::server {

namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

struct Opened {
    int fd = -1;
    std::string error; // when fd < 0
};

Opened Refused(std::string error) {
    return {-1, std::move(error)};
}

// The log file is written only where it is: a symbolic link (or, on Windows, a reparse point) is refused, not
// followed, so that nobody who can write the log's folder can have the lines appended to a file of their choice.
// On POSIX it must also be a regular file of the server's own user, a FIFO (with a reader) or a character device
// (/dev/null).
Opened OpenForAppending(const std::filesystem::path& file) {
#if defined(_WIN32)
    // Shared for deleting too, so that a log rotation can rename the file while it is open, as on POSIX.
    const HANDLE handle =
        CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Refused(GetLastError() == ERROR_ACCESS_DENIED ? std::strerror(EACCES) : std::strerror(ENOENT));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return Refused("is a link (the log is written to a file, never through a link)");
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return Refused(std::strerror(EMFILE));
    }
    return {fd, {}};
#else
    // Without blocking, so that a FIFO nothing reads is refused (ENXIO) instead of holding the start or a reopen
    // until a reader comes; the writes then block as for any file.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0640);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return Refused("is a symbolic link (the log is written to a file, never through a link)");
        if (error == ENXIO) return Refused("a FIFO that nothing reads");
        return Refused(std::strerror(error));
    }
    struct stat information {};
    std::string refusal;
    if (::fstat(fd, &information) != 0) {
        refusal = std::strerror(errno);
    } else if (S_ISREG(information.st_mode)) {
        if (information.st_uid != ::geteuid()) {
            refusal = "is owned by user " + std::to_string(information.st_uid) + ", not by the server's user " +
                      std::to_string(::geteuid());
        }
    } else if (S_ISDIR(information.st_mode)) {
        refusal = "is a folder";
    } else if (!S_ISFIFO(information.st_mode) && !S_ISCHR(information.st_mode)) {
        refusal = "is not a regular file, a FIFO or a character device";
    }
    if (!refusal.empty()) {
        ::close(fd);
        return Refused(refusal);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, {}};
#endif
}

void CloseFile(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

// Writes all of text; the errno of the failure, or 0. A descriptor another process made non-blocking (a
// shared pipe) is waited for in short steps until the writer is abandoned.
int WriteAll(int fd, std::string_view text, const std::atomic<bool>& abandoned) {
    while (!text.empty()) {
#if defined(_WIN32)
        (void)abandoned;
        const int written = _write(fd, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1 << 30)));
#else
        const ssize_t written = ::write(fd, text.data(), text.size());
#endif
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
#if !defined(_WIN32)
            if ((error == EAGAIN || error == EWOULDBLOCK) && !abandoned.load()) {
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, 100);
                continue;
            }
#endif
            return error;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::uint64_t LineCount(std::string_view text) {
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// Shared with the writer thread, which may outlive the sink when it is left behind at a stop.
struct LogSink::State {
    Report report;
    bool ownLines = false; // report writes into the log itself
    std::vector<std::unique_ptr<ThreadLog>> threads;
    std::vector<std::string> taken; // the writer's room, one per thread: swapped with the thread's lines

    std::string what;           // "the access log"
    std::filesystem::path file; // empty: the standard stream
    int standardFd = kStandardOutput;
    int fd = kStandardOutput;
    std::string name = "standard output";

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::uint64_t asked = 0; // rounds asked for; the writer has done `done` of them
    std::uint64_t done = 0;
    bool reopen = false;
    bool stop = false;
    bool finished = false;
    bool started = false;

    std::atomic<bool> abandoned{false};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> inFlight{0}; // the lines of the write under way
    // What has been said, so that each trouble is said once, and its end once.
    bool writeFailing = false;
    bool overflowing = false;
    std::uint64_t droppedWhenSaid = 0;

    void Ask(bool reopenToo) {
        {
            std::lock_guard lock(mutex);
            ++asked;
            reopen = reopen || reopenToo;
        }
        wake.notify_one();
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return asked != done || stop; });
            const std::uint64_t round = asked;
            const bool reopenNow = std::exchange(reopen, false);
            const bool last = stop;
            lock.unlock();
            WriteRound();
            if (reopenNow) ReopenFile();
            lock.lock();
            // A log that says its own troubles is not flushed on a sweep: once it fell behind, it looks again at
            // once, so that it says when it keeps up again without waiting for the next line.
            if (ownLines && overflowing && !last) ++asked;
            done = round;
            written.notify_all();
            if (last) {
                finished = true;
                written.notify_all();
                return;
            }
        }
    }

    void WriteRound() {
        std::uint64_t overflowed = 0;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            ThreadLog& log = *threads[i];
            std::lock_guard lock(log.mutex_);
            log.lines_.swap(taken[i]);
            overflowed += std::exchange(log.dropped_, 0);
            log.wakeAsked_ = false;
        }
        dropped += overflowed;
        for (std::string& lines : taken) {
            if (lines.empty()) continue;
            inFlight = LineCount(lines);
            const int error = WriteAll(fd, lines, abandoned);
            // Zero when a stop that gave up on this write has counted the lines already.
            const std::uint64_t lineCount = inFlight.exchange(0);
            if (error != 0) {
                dropped += lineCount;
                if (!writeFailing) {
                    report(what + " cannot be written to " + name + " (" + std::strerror(error) +
                           "); its lines are dropped and counted");
                    writeFailing = true;
                }
            } else if (writeFailing) {
                report(what + " is written to " + name + " again; " + std::to_string(dropped.load()) +
                       " lines dropped since the start");
                writeFailing = false;
            }
            lines.clear();
            // A buffer that grew large once does not stay large.
            if (lines.capacity() > 4 * threads.front()->limits_.wakeBytes) lines.shrink_to_fit();
        }
        if (overflowed != 0 && !overflowing) {
            report(what + " cannot keep up with " + name + " (its reader or disk is too slow); lines are " +
                   "dropped and counted");
            overflowing = true;
        } else if (overflowed == 0 && overflowing) {
            report(what + " keeps up with " + name + " again; " + std::to_string(dropped.load()) +
                   " lines dropped since the start");
            overflowing = false;
        }
    }

    void ReopenFile() {
        if (file.empty()) return;
        const Opened reopened = OpenForAppending(file);
        if (reopened.fd < 0) {
            report(what + " " + name + " cannot be opened again (" + reopened.error +
                   "); its lines go on to the file it had open");
            return;
        }
        CloseFile(fd);
        fd = reopened.fd;
    }

    ~State() {
        if (fd != standardFd) CloseFile(fd);
    }
};

LogSink::LogSink(std::size_t threads, Report report, LogSinkLimits limits, LogSinkStream stream)
    : state_(std::make_shared<State>()) {
    state_->report = std::move(report);
    state_->what = std::move(stream.what);
    if (!state_->report) {
        // The writer writes its own lines itself, past the buffers' limit, so that what it says is never dropped.
        // The state outlives the sink when its writer is left behind.
        state_->ownLines = true;
        state_->report = [state = state_.get(), prefix = std::move(stream.ownLinePrefix)](const std::string& line) {
            WriteAll(state->fd, prefix + line + "\n", state->abandoned);
        };
    }
    if (stream.standardError) {
        state_->standardFd = state_->fd = kStandardError;
        state_->name = "standard error";
    }
    State* state = state_.get();
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        state_->threads.emplace_back(new ThreadLog(limits, [state] { state->Ask(false); }));
        state_->taken.emplace_back();
    }
}

LogSink::~LogSink() {
    Stop(std::chrono::seconds(2));
}

std::optional<std::string> LogSink::OpenFile(const std::filesystem::path& file) {
    Opened opened = OpenForAppending(file);
    if (opened.fd < 0) return std::move(opened.error);
    if (state_->fd != state_->standardFd) CloseFile(state_->fd);
    state_->fd = opened.fd;
    state_->file = file;
    const std::u8string name = file.u8string();
    state_->name.assign(name.begin(), name.end());
    return std::nullopt;
}

void LogSink::Start() {
    if (std::exchange(state_->started, true)) return;
    std::thread([state = state_] { state->Run(); }).detach();
}

ThreadLog& LogSink::Thread(std::size_t index) noexcept {
    return *state_->threads[index % state_->threads.size()];
}

void LogSink::Flush() {
    state_->Ask(false);
}

void LogSink::Reopen() {
    state_->Ask(true);
}

bool LogSink::FlushAndWait(std::chrono::milliseconds limit) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.stop || !state.started) return false;
    const std::uint64_t round = ++state.asked;
    state.wake.notify_one();
    return state.written.wait_for(lock, limit, [&] { return state.done >= round || state.finished; });
}

bool LogSink::Stop(std::chrono::milliseconds limit) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (!state.started) return true;
    if (state.stop) return state.finished;
    state.stop = true;
    ++state.asked;
    state.wake.notify_one();
    if (state.written.wait_for(lock, limit, [&] { return state.finished; })) return true;
    // The writer is held up: it is left to its write, and what it has not written is lost.
    state.abandoned = true;
    lock.unlock();
    std::uint64_t left = state.inFlight.exchange(0);
    for (const auto& log : state.threads) {
        std::lock_guard threadLock(log->mutex_);
        left += LineCount(log->lines_) + log->dropped_;
    }
    state.dropped += left;
    // A log that says its troubles in itself has nowhere to say this: its stream is what is stuck.
    if (state.ownLines) return false;
    state.report(state.what + "'s last lines were not written to " + state.name + " within " +
                 std::to_string(limit.count()) + " ms of the stop; " + std::to_string(state.dropped.load()) +
                 " lines dropped since the start");
    return false;
}

bool LogSink::WriteNow(std::string_view text) {
    const std::atomic<bool> abandoned{false};
    return WriteAll(state_->fd, text, abandoned) == 0;
}

std::uint64_t LogSink::Dropped() const noexcept {
    return state_->dropped.load();
}

} // namespace blockpage::server
