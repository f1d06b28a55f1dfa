#include "server/responder/page_reference.h"

#include <random>

namespace blockpage::server {

std::string NewPageReference() {
    static constexpr char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    // One generator per thread, seeded from the system's random source: no lock on the page's path.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t bits = random();
    std::string reference;
    reference.reserve(11);
    for (int i = 0; i < 10; ++i, bits >>= 5) {
        if (i == 5) reference += '-';
        reference += kDigits[bits & 31];
    }
    return reference;
}

} // namespace blockpage::server
