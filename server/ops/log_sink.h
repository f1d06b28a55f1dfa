// The access log's buffers and its writer. Each I/O thread appends its lines to a buffer of its own; a writer
// thread takes them all when asked (on the server's time-out sweep, on reload, on reopen and at the stop) and
// writes them to the log file or standard output. A reader or a disk that cannot keep up never holds a request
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

namespace blockpage::server {

struct LogSinkLimits {
    std::size_t bufferBytes = 4 * 1024 * 1024; // a thread's lines not yet written, at most
    std::size_t wakeBytes = 256 * 1024;        // a thread's lines that wake the writer before it is asked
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
    using Report = std::function<void(const std::string&)>;

    LogSink(std::size_t threads, Report report, LogSinkLimits limits = {});
    // Stops the writer as Stop does, when Stop was not called.
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Before Start: the lines go to this file (appended to, created with mode 0640) instead of standard output.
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
    // is left behind, and what it had not written is counted as dropped and said.
    void Stop(std::chrono::milliseconds limit);

    // Lines dropped since the start: buffers full, writes failed, left unwritten at the stop.
    std::uint64_t Dropped() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace blockpage::server
