/*
 * Writes one space-separated access-log line to standard output per record, escaping the method
 * and the target so that neither can add a field or a line.
 */
#include "access_log.h"

#include <cstdio>
#include <string>

namespace blockpage::tool {

namespace {

constexpr std::size_t kTargetBytes = 200;

// The limit counts input bytes, and an escaped byte takes three characters, so 200 bytes of target
// can fill 600. "a b" becomes a%20b; a '%' already there stays as it is.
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
    // One write for the whole line, then a flush so that a reader sees it at once.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace blockpage::tool
