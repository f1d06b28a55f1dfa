/*
 * Builds the process's own metric families from what Linux reports at the moment of the call;
 * nothing is kept between calls. AppendProcessFamilies reads /proc/self/stat once and picks
 * several fields out of that one text with StatField, then adds the boot time, a count of
 * /proc/self/fd and the descriptor limit. The helpers answer nullopt when a file or number cannot
 * be read, and a family is begun only once its value is known, so no HELP or TYPE line stands
 * without a sample. Elsewhere the function appends nothing.
 */
#include "server/ops/process_metrics.h"

#include "server/ops/metrics_text.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#endif

namespace blockpage::server {

#if defined(__linux__)
namespace {

std::optional<std::string> ReadSmallFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    // Copies up to the end of the stream instead of asking for a size first, since files under
    // /proc report a size of 0.
    text << file.rdbuf();
    return text.str();
}

// Only the start of text has to be a number: "123\nabc" gives 123, which lets BootTime pass the
// whole remainder of the file. No leading digit, or a value past 64 bits, gives nullopt.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The space-separated field of /proc/self/stat numbered as proc(5) numbers them (from 1), counted after the
// command's closing parenthesis, since the command may hold spaces.
std::optional<std::uint64_t> StatField(std::string_view stat, unsigned field) {
    // The last ')' is taken because the command may itself hold one: in "7 (a) b) S 1" field 3 is
    // "S" and field 4 is "1".
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // The field after ')' is the 3rd.
    for (unsigned at = 3; !rest.empty(); ++at) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (at == field) return Number(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // The text ended before the wanted field.
    return std::nullopt;
}

// The boot time, seconds since the epoch: /proc/stat's btime.
std::optional<std::uint64_t> BootTime() {
    const std::optional<std::string> stat = ReadSmallFile("/proc/stat");
    if (!stat) return std::nullopt;
    const std::size_t at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    // 7 is the length of "\nbtime "; the line feed in the search ties the match to the start of a
    // line.
    return Number(std::string_view(*stat).substr(at + 7));
}

std::optional<std::uint64_t> OpenDescriptors() {
    std::error_code error;
    std::uint64_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    // A listing that broke off midway would give too low a count, so none is given.
    if (error) return std::nullopt;
    return count > 0 ? count - 1 : 0; // less the descriptor of the listing itself
}

} // namespace

void AppendProcessFamilies(MetricsText& text) {
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const auto ticks = static_cast<double>(ticksPerSecond);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::optional<std::string> stat = ReadSmallFile("/proc/self/stat");
    if (stat && ticksPerSecond > 0) {
        const std::optional<std::uint64_t> user = StatField(*stat, 14);
        const std::optional<std::uint64_t> system = StatField(*stat, 15);
        if (user && system) {
            text.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.");
            // Both fields are in clock ticks: 250 user and 50 system ticks at 100 a second give 3
            // seconds.
            text.Sample("process_cpu_seconds_total", {}, static_cast<double>(*user + *system) / ticks);
        }
        const std::optional<std::uint64_t> started = StatField(*stat, 22);
        const std::optional<std::uint64_t> boot = BootTime();
        if (started && boot) {
            text.Family("process_start_time_seconds", "gauge",
                        "Start time of the process since the Unix epoch, in seconds.");
            // Field 22 counts ticks from boot, so the boot time is added: boot at 1000 and 500
            // ticks at 100 a second give 1005.
            text.Sample("process_start_time_seconds", {},
                        static_cast<double>(*boot) + static_cast<double>(*started) / ticks);
        }
        const std::optional<std::uint64_t> resident = StatField(*stat, 24);
        if (resident && pageSize > 0) {
            text.Family("process_resident_memory_bytes", "gauge", "Resident memory size, in bytes.");
            // Field 24 counts pages, not bytes.
            text.Sample("process_resident_memory_bytes", {}, *resident * static_cast<std::uint64_t>(pageSize));
        }
    }
    if (const std::optional<std::uint64_t> open = OpenDescriptors()) {
        text.Family("process_open_fds", "gauge", "Open file descriptors.");
        text.Sample("process_open_fds", {}, *open);
    }
    // An unlimited process has no number to show, so the family is left out.
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        text.Family("process_max_fds", "gauge", "The most open file descriptors the process may have.");
        text.Sample("process_max_fds", {}, static_cast<std::uint64_t>(limit.rlim_cur));
    }
}
#else
void AppendProcessFamilies(MetricsText&) {}
#endif

} // namespace blockpage::server
