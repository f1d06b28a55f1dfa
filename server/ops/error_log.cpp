#include "server/ops/error_log.h"

namespace blockpage::server {

namespace {

constexpr std::string_view kPrefix = "blockpage: ";

std::string Line(std::string_view line) {
    std::string text;
    text.reserve(kPrefix.size() + line.size() + 1);
    text.append(kPrefix).append(line).push_back('\n');
    return text;
}

} // namespace

// The writer's own troubles (the stream cannot keep up, or is written again) are lines of the log like the others.
ErrorLog::ErrorLog(LogSinkLimits limits, Clock::duration repeatInterval)
    : sink_(1, nullptr, limits,
            {.what = "the error log", .standardError = true, .ownLinePrefix = std::string(kPrefix)}),
      repeats_([this](const std::string& line) { Write(line); }, repeatInterval) {}

ErrorLog& ErrorLog::Process() {
    static ErrorLog* const log = new ErrorLog();
    return *log;
}

std::optional<std::string> ErrorLog::OpenFile(const std::filesystem::path& file) {
    return sink_.OpenFile(file);
}

void ErrorLog::Write(std::string_view line) {
    switch (phase_.load()) {
    case Phase::kDirect:
        sink_.WriteNow(Line(line));
        return;
    case Phase::kBuffered:
        sink_.Thread(0).Add([line](std::string& lines) { lines.append(kPrefix).append(line).push_back('\n'); });
        return;
    case Phase::kLost:
        ++lost_;
        return;
    }
}

void ErrorLog::WriteRepeatable(const std::string& kind, const std::string& line) {
    repeats_.Write(kind, line);
}

void ErrorLog::Start() {
    sink_.Start();
    phase_ = Phase::kBuffered;
}

void ErrorLog::Flush(Clock::time_point now) {
    repeats_.Flush(now);
}

void ErrorLog::Stop(std::chrono::milliseconds limit) {
    repeats_.Flush(Clock::time_point::max());
    if (phase_.load() != Phase::kBuffered) return;
    // Lines of other threads that come while the writer stops are lost with those it could not write.
    const bool written = sink_.Stop(limit);
    phase_ = written ? Phase::kDirect : Phase::kLost;
}

std::uint64_t ErrorLog::Dropped() const noexcept {
    return sink_.Dropped() + lost_.load();
}

void LogError(std::string_view line) {
    ErrorLog::Process().Write(line);
}

void LogRepeatableError(const std::string& kind, const std::string& line) {
    ErrorLog::Process().WriteRepeatable(kind, line);
}

} // namespace blockpage::server
