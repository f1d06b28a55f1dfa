// The buffers and writer of a log (the access log; the error log, error_log.h). Each I/O thread appends its lines
// to a buffer of its own; a writer thread takes them all when asked (on the server's time-out sweep, on reload, on
// reopen and at the stop, or as soon as lines wait when wakeBytes is 1) and writes them to the log file or the
// log's standard stream. A reader or a disk that cannot keep up never holds a request
// up: past a buffer's limit lines are dropped and counted, and the writer says so once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

struct LogSinkLimits {
    std::size_t bufferBytes = 4 * 1024 * 1024; // a thread's lines not yet written, at most
    std::size_t wakeBytes = 256 * 1024;        // a thread's lines that wake the writer before it is asked
};

// Which log a sink writes: its name in what the writer says about it, and its stream unless given a file.
struct LogSinkStream {
    std::string what = "the access log";
    bool standardError = false; // standard output otherwise
    // With no Report: the writer says its troubles as lines of this log, each after this prefix.
    std::string ownLinePrefix;
};

// The lines of one I/O thread. Add is called on that thread only; the writer takes the lines under the lock,
// which the thread otherwise holds alone.
class alignas(64) ThreadLog {
public:
    // format(std::string&) appends one whole line.
    template <typename Format> void Add(Format&& format) {
        std::unique_lock lock(mutex_);
        if (lines_.size() >= limits_.bufferBytes) {
            ++dropped_;
            return;
        }
        format(lines_);
        if (lines_.size() >= limits_.wakeBytes && !wakeAsked_) {
            wakeAsked_ = true;
            lock.unlock();
            wake_();
        }
    }

private:
    friend class LogSink;
    ThreadLog(LogSinkLimits limits, std::function<void()> wake) : limits_(limits), wake_(std::move(wake)) {}

    std::mutex mutex_;
    std::string lines_;
    std::uint64_t dropped_ = 0;
    bool wakeAsked_ = false;
    const LogSinkLimits limits_;
    const std::function<void()> wake_;
};

class LogSink {
public:
    // Report says one line (a problem with the log, never a log line) on standard error; the writer calls it.
    // Empty: the writer writes the line into the log itself (LogSinkStream::ownLinePrefix), for the error log.
    using Report = std::function<void(const std::string&)>;

    LogSink(std::size_t threads, Report report, LogSinkLimits limits = {}, LogSinkStream stream = {});
    // Stops the writer as Stop does, when Stop was not called.
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Before Start: the lines go to this file (appended to, created with mode 0640) instead of the stream.
    // The error's text when it cannot be opened.
    std::optional<std::string> OpenFile(const std::filesystem::path& file);
    void Start();

    // The buffer of I/O thread index (0 to threads - 1).
    ThreadLog& Thread(std::size_t index) noexcept;

    // Asks the writer to write what the threads hold; returns at once.
    void Flush();
    // Writes what the threads held when called; false when that took longer than limit.
    bool FlushAndWait(std::chrono::milliseconds limit);
    // Writes what the threads hold to the file, then opens the file's path anew (a rotated log is left to the
    // rotation; the next lines go to a new file). A path that cannot be opened keeps the old file and is said
    // once. Returns at once.
    void Reopen();
    // Writes everything and ends the writer, within limit: a writer held up longer (a full pipe, a hung disk)
    // is left behind, and what it had not written is counted as dropped and said. False when it was left behind.
    bool Stop(std::chrono::milliseconds limit);
    // Writes text now, on the calling thread, as the writer would: for lines before Start and after a Stop that
    // was not left behind. False when the write failed.
    bool WriteNow(std::string_view text);

    // Lines dropped since the start: buffers full, writes failed, left unwritten at the stop.
    std::uint64_t Dropped() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace blockpage::server
