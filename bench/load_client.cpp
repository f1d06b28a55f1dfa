// A load client for the server benchmark: persistent connections, each sending one request and reading its answer
// (HTTP by Content-Length, ICAP by its Encapsulated sections and chunks) again and again for a time. It measures
// the ICAP front end and the HTTP route alike, so that their figures compare: wrk speaks no ICAP.
//
//   load_client http|icap PORT REQUEST_FILE CONNECTIONS SECONDS
// prints one JSON line: {"answers": N, "rps": R, "median_ms": M, "p99_ms": P, "errors": E}.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One connection's reading: the bytes received and not yet used.
class Reader {
public:
    // The socket is borrowed: Drive opens and closes it.
    explicit Reader(int socket) : socket_(socket) {}

    // The bytes up to and including marker; nullopt when the connection ends first.
    std::optional<std::string> Until(std::string_view marker) {
        for (;;) {
            // Searching again from used_ after each read finds a marker that was split between two
            // reads.
            const std::size_t at = buffer_.find(marker, used_);
            // With used_ at 10 and a four-byte marker at 110, this takes 104 bytes. What follows
            // the marker stays buffered for the next call.
            if (at != std::string::npos) return Take(at + marker.size() - used_);
            if (!Fill()) return std::nullopt;
        }
    }

    bool Skip(std::size_t bytes) {
        // Waits until all the bytes are buffered before using any; zero bytes succeed without a
        // read.
        while (buffer_.size() - used_ < bytes) {
            if (!Fill()) return false;
        }
        Take(bytes);
        return true;
    }

private:
    std::string Take(std::size_t bytes) {
        std::string taken = buffer_.substr(used_, bytes);
        used_ += bytes;
        // Emptying the buffer once it is used up keeps it from growing over a long run of answers.
        // Callers make sure that enough bytes are there.
        if (used_ == buffer_.size()) {
            buffer_.clear();
            used_ = 0;
        }
        return taken;
    }

    bool Fill() {
        char chunk[65536];
        const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection and a negative value an error; both end the
        // reading.
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int socket_;
    std::string buffer_;
    // Offset of the first unused byte in buffer_, never past its end.
    std::size_t used_ = 0;
};

// Gives npos when name is absent. The match is case-sensitive, and parsing stops at the first
// character that is no digit: "res-body=137" followed by a line end gives 137.
std::size_t NumberAfter(std::string_view text, std::string_view name, int base = 10) {
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos) return std::string_view::npos;
    return std::strtoull(std::string(text.substr(at + name.size(), 24)).c_str(), nullptr, base);
}

bool ReadHttpAnswer(Reader& reader) {
    const auto head = reader.Until("\r\n\r\n");
    if (!head) return false;
    const std::size_t length = NumberAfter(*head, "Content-Length: ");
    // The length is the only way to find the answer's end here, so an answer without it counts as
    // failed.
    return length != std::string_view::npos && reader.Skip(length);
}

bool ReadIcapAnswer(Reader& reader) {
    const auto head = reader.Until("\r\n\r\n");
    if (!head) return false;
    // No modification: the head alone.
    if (head->rfind("ICAP/1.0 204", 0) == 0) return true;
    if (head->rfind("ICAP/1.0 200", 0) != 0) return false;
    const bool body = head->find("res-body=") != std::string::npos;
    const std::size_t httpHead = NumberAfter(*head, body ? "res-body=" : "null-body=");
    if (httpHead == std::string_view::npos || !reader.Skip(httpHead)) return false;
    while (body) {
        const auto line = reader.Until("\r\n");
        if (!line) return false;
        const std::size_t size = std::strtoull(line->c_str(), nullptr, 16);
        if (size == 0) return reader.Skip(2);
        if (!reader.Skip(size + 2)) return false;
    }
    return true;
}

// Each thread writes to its own Result, so no lock is needed; main reads them after joining.
struct Result {
    std::vector<double> latencies; // ms
    std::size_t errors = 0;
};

// Keeps one request in flight at a time and stops at the first failure, so a connection adds at
// most one error.
void Drive(bool icap, int port, const std::string& request, Clock::time_point end, Result& result) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // Otherwise the last small segment of a longer request could wait for earlier ones to be
    // acknowledged, which would show up as latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ++result.errors;
        close(fd);
        return;
    }
    Reader reader(fd);
    while (Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a
        // signal that would end the process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !(icap ? ReadIcapAnswer(reader) : ReadHttpAnswer(reader))) {
            ++result.errors;
            break;
        }
        result.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: load_client http|icap PORT REQUEST_FILE CONNECTIONS SECONDS\n");
        return 2;
    }
    const bool icap = std::string_view(argv[1]) == "icap";
    const int port = std::atoi(argv[2]);
    std::ifstream file(argv[3], std::ios::binary);
    const std::string request((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int connections = std::max(1, std::atoi(argv[4]));
    const double seconds = std::atof(argv[5]);
    // One deadline for all threads, fixed before they start, so connecting uses up part of the
    // time.
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Sized once, because the threads hold references to the elements and growth would move them.
    std::vector<Result> results(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back(Drive, icap, port, std::cref(request), end, std::ref(result));
    for (auto& thread : threads)
        thread.join();
    std::vector<double> all;
    std::size_t errors = 0;
    for (const Result& result : results) {
        all.insert(all.end(), result.latencies.begin(), result.latencies.end());
        errors += result.errors;
    }
    std::sort(all.begin(), all.end());
    // Needs the sorted list and rounds the index down: of 200 latencies the median is at index 99
    // and the 99th percentile at 197.
    const auto at = [&](double share) {
        return all.empty() ? 0.0 : all[static_cast<std::size_t>(share * (all.size() - 1))];
    };
    // The rate divides by the seconds asked for, not by the time measured.
    std::printf("{\"answers\": %zu, \"rps\": %.1f, \"median_ms\": %.4f, \"p99_ms\": %.4f, \"errors\": %zu}\n",
                all.size(), static_cast<double>(all.size()) / seconds, at(0.5), at(0.99), errors);
    return 0;
}
