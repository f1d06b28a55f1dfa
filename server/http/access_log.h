// The ICAP front end's access log: one line per request on standard output, written as it is answered. (The HTTP
// front end's lines go through the buffered log of server/ops/log_sink.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace blockpage::server {

struct AccessRecord {
    std::string_view peer; // "127.0.0.1:50312"
    std::string_view method;
    std::string_view target; // cut to 200 bytes, bytes outside printable ASCII as %XX
    unsigned status = 0;
    std::string_view kind;     // page, image, movie, empty, json, health, error
    std::string_view language; // "-" when none
    std::size_t bytes = 0;     // of the body
    std::int64_t microseconds = 0;
};

// Writes the record as one line, whole, and flushes it.
void WriteAccessLine(const AccessRecord& record);

} // namespace blockpage::server
