// The server's error log: each line "blockpage: LINE" on standard error. Before Start (the start-up's lines) and
// after a Stop that wrote everything, a line is written as it comes. In between, a line goes into a bounded
// buffer that a writer thread of its own writes (LogSink), so that a thread that serves never waits for the error
// stream: a stream nobody reads costs lines, dropped, counted and said when it can be written again, and never a
// stalled request or a late stop. Lines a client can cause over and over are written once per kind and interval
// with a count (RepeatLimitedLog).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/ops/log_sink.h"
#include "server/ops/repeat_limited_log.h"

namespace blockpage::server {

class ErrorLog {
public:
    using Clock = RepeatLimitedLog::Clock;

    explicit ErrorLog(LogSinkLimits limits = {.bufferBytes = 256 * 1024, .wakeBytes = 1},
                      Clock::duration repeatInterval = std::chrono::seconds(10));
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // The log of this process, on standard error; never destroyed, so that a line at the exit finds it.
    static ErrorLog& Process();

    // Before Start: the lines go to this file instead of standard error. The error's text when it cannot be opened.
    std::optional<std::string> OpenFile(const std::filesystem::path& file);

    // Any thread.
    void Write(std::string_view line);
    // A line a client can cause again and again: written unless one of its kind was within the interval.
    void WriteRepeatable(const std::string& kind, const std::string& line);
    void WriteRepeatable(const std::string& line) { WriteRepeatable(line, line); }

    // From here to Stop, lines are written by the writer thread.
    void Start();
    // Writes the counts of the kinds whose interval is over (call it regularly).
    void Flush(Clock::time_point now = Clock::now());
    // Writes every count and every line buffered, within limit; a stream that takes longer costs them (said, and
    // counted in Dropped). From here on lines are written as they come, or dropped when the writer was left behind.
    void Stop(std::chrono::milliseconds limit);

    std::uint64_t Dropped() const noexcept;

private:
    enum class Phase { kDirect, kBuffered, kLost };

    std::atomic<Phase> phase_{Phase::kDirect};
    std::atomic<std::uint64_t> lost_{0}; // written after a stop that left the writer behind
    LogSink sink_;
    RepeatLimitedLog repeats_;
};

// The process's error log (ErrorLog::Process()), for the lines of the server's parts.
void LogError(std::string_view line);
void LogRepeatableError(const std::string& kind, const std::string& line);
inline void LogRepeatableError(const std::string& line) {
    LogRepeatableError(line, line);
}

} // namespace blockpage::server
