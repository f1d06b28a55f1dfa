#include "server/http/access_log.h"

#include "server/ops/error_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace blockpage::server {

namespace {

constexpr std::size_t kTargetBytes = 200;

void AppendPrintable(std::string& line, std::string_view text, std::size_t limit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c > 0x20 && c < 0x7F) {
            line.push_back(static_cast<char>(c));
        } else {
            line.push_back('%');
            line.push_back(kHex[c >> 4]);
            line.push_back(kHex[c & 15]);
        }
    }
}

// Standard output that nobody reads any more (its pipe closed): said once on standard error, and the
// error is cleared, so that a clean stop still ends with status 0 though the lines were dropped.
void LogLost(int error) {
    static std::atomic_flag said; // clear
    std::clearerr(stdout);
    if (said.test_and_set()) return;
    LogError(std::string("the access log cannot be written to standard output (") + std::strerror(error) +
             "); its lines are dropped");
}

} // namespace

void WriteAccessLine(const AccessRecord& record) {
    std::string line;
    line.reserve(320);
    line.append(record.peer).push_back(' ');
    AppendPrintable(line, record.method, 16);
    line.push_back(' ');
    AppendPrintable(line, record.target, kTargetBytes);
    line += ' ' + std::to_string(record.status) + ' ';
    line.append(record.kind).push_back(' ');
    line.append(record.language.empty() ? std::string_view("-") : record.language);
    line += ' ' + std::to_string(record.bytes) + ' ' + std::to_string(record.microseconds) + "us\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) LogLost(errno);
}

} // namespace blockpage::server
