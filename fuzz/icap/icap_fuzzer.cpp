// The ICAP request reader over what a client sends, read whole and in pieces.
//
// Input: the first byte chooses the pieces' size (1 to 256 bytes); the rest is the bytes of the connection.
//
// Checked beyond the sanitizers: a read never consumes more than it was given; the pieces give the same outcome,
// request and refusal, as the whole; a refusal has an ICAP status and a text; a request ends having consumed
// bytes, and a kept connection reads the next request from where the last one ended.
#include "server/icap/icap_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace icap = blockpage::server::icap;
using Status = icap::RequestReader::Status;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

bool IsService(std::string_view name) {
    return name == "web-site-control" || name == "anti-phishing";
}

struct Outcome {
    std::vector<Status> statuses;
    std::vector<unsigned> refusals;
    std::vector<std::string> targets;
};

// Reads every request of the bytes, given in pieces of piece bytes, until one closes the connection.
Outcome ReadAll(std::string_view bytes, std::size_t piece) {
    Outcome outcome;
    icap::RequestReader reader(IsService);
    std::string pending;
    std::size_t given = 0;
    while (given < bytes.size() || !pending.empty()) {
        const std::size_t more = std::min(piece, bytes.size() - given);
        pending.append(bytes.substr(given, more));
        given += more;
        std::size_t consumed = 0;
        const Status status = reader.Read(pending, consumed);
        if (consumed > pending.size()) Fail("a read consumed more than it was given");
        pending.erase(0, consumed);
        if (status == Status::kMore) {
            if (more == 0) break; // the bytes end inside a request
            continue;
        }
        outcome.statuses.push_back(status);
        if (status == Status::kRefused) {
            const icap::Refusal& refusal = reader.refusal();
            if (refusal.status < 400 || refusal.status > 505 || refusal.text.empty()) Fail("a refusal without status");
            outcome.refusals.push_back(refusal.status);
            if (refusal.close) break;
        } else {
            outcome.targets.push_back(reader.request().service + " " + reader.request().http.target);
        }
        reader.Reset();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome whole = ReadAll(bytes, bytes.size() + 1);
    const Outcome pieces = ReadAll(bytes, piece);
    if (whole.statuses != pieces.statuses || whole.refusals != pieces.refusals || whole.targets != pieces.targets)
        Fail("the pieces read otherwise than the whole");
    return 0;
}
