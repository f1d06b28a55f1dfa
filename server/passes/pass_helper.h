// Squid's external ACL helper for passes in redirect set-ups (blockpage pass-helper): a request whose address
// carries a good pass (blockpage_pass=...) is let through, and so is every later request of that client to that
// host until the pass expires. What it remembers is its only state, in memory, per helper process. A pass is
// honoured when it is bound to the client's address (%>a: the server's passes in redirect set-ups, which see the
// browser's address and no user), or to the user Squid names (%un) where it names one; an address's pass lets
// through later requests of that address and user together, a user's pass those of that user from any address.
//
// Squid sends a line per request, "[CHANNEL] CLIENT USER HOST URL [ARGUMENTS]" (the format %>a %un %>rd %>ru, each
// value percent-encoded, "-" for none, then the ACL's arguments, "-" for none: the first names the feature whose
// approvals open the ACL's sites); the helper answers "[CHANNEL] OK" or "[CHANNEL] ERR" on a line of its own. Channels
// (concurrency=N) let Squid send the next lines before the answers come; they are answered in order.
#pragma once

#include "pass_authority.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace blockpage::server::passes {

class PassHelper {
public:
    static constexpr std::size_t kDefaultMemory = 100000;
    static constexpr std::size_t kMaxLine = 65536;

    // Whether a standing pass (an administrator's approval) lets the client (its address, or the user Squid names)
    // through to url on host past a block of feature (empty: any), for a request that brings no pass.
    using Standing = std::function<bool(std::string_view address, std::string_view user, std::string_view host,
                                        std::string_view url, std::string_view feature)>;

    explicit PassHelper(const PassAuthority& authority, std::size_t memory = kDefaultMemory, Standing standing = {});

    struct Reply {
        std::string line;                   // the answer, with its line end
        std::optional<PassRefusal> refusal; // why a pass in the address was refused, for the log
    };
    // The answer to one request line (without its line end).
    Reply Answer(std::string_view line);
    std::size_t Remembered() const noexcept { return expiries_.size(); }

private:
    void Remember(std::string key, std::int64_t expiry, std::int64_t now);

    const PassAuthority& authority_;
    std::size_t memory_;
    Standing standing_;
    // client and host ("ip:ADDRESS\nUSER\nhost" for an address's pass, "user:USER\nhost" for a user's) to the expiry of
    // the pass that let them through, and the same by expiry so that the soonest to expire go first when the memory is
    // full.
    std::unordered_map<std::string, std::int64_t> expiries_;
    std::multimap<std::int64_t, std::string> byExpiry_;
};

} // namespace blockpage::server::passes
