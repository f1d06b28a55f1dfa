// A pass: what a user gets by choosing to continue past a warn page, signed so that nothing needs to be stored for
// it (any instance with the key honours it, a restart loses none). It is one token of base64url, digits, '-', '_'
// and '.', at most 512 bytes, safe in a cookie and in an address:
//
//     1.KEYID.EXPIRY.FEATURE.CATEGORIES.HOSTTAG.CLIENTTAG.MAC
//
// EXPIRY in seconds since 1970; CATEGORIES the verdict's category ids, ascending, joined by '_' (empty for none);
// MAC the HMAC-SHA-256, under the key KEYID names, of the text before it with the host and the client it covers.
// The host and the client are not written in it (the site would see the client's address or user name): a check
// is given the request's. HOSTTAG and CLIENTTAG, 48 bits of HMACs of the host and of the client at that host, only
// tell why a pass whose MAC fails was refused (another host, another client); what is honoured is the MAC alone.
#pragma once

#include "pass_key.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::passes {

inline constexpr std::size_t kMaxPassBytes = 512;

// Why a pass was not honoured; each is a reason of the log and of the metrics.
enum class PassRefusal {
    kOversized,      // over kMaxPassBytes
    kMalformed,      // not a pass: truncated, a field out of form
    kUnknownKey,     // signed with a key that is neither the current nor the previous one
    kOtherKey,       // signed with one known key, its key id changed to the other's
    kOtherHost,      // made for another host
    kOtherClient,    // made for another client (address or user) at this host
    kForged,         // a MAC that no key made: a field changed, or made up
    kExpired,        // its expiry has passed
    kBeyondLifetime, // its expiry is further ahead than the lifetime in force allows
    kOtherVerdict,   // made for another feature or other categories than the request's verdict
    kBlocks,         // the request's verdict blocks: no pass lets it through
    // Asking for a pass (the continue form):
    kCrossSite,   // posted from another site than the page's (Origin, Sec-Fetch-Site)
    kOtherTarget, // a continue address that is not on the blocked host, or no address
    kNoClient,    // the front end names no client to bind a pass to
};
inline constexpr PassRefusal kPassRefusals[] = {
    PassRefusal::kOversized,      PassRefusal::kMalformed,    PassRefusal::kUnknownKey, PassRefusal::kOtherKey,
    PassRefusal::kOtherHost,      PassRefusal::kOtherClient,  PassRefusal::kForged,     PassRefusal::kExpired,
    PassRefusal::kBeyondLifetime, PassRefusal::kOtherVerdict, PassRefusal::kBlocks,     PassRefusal::kCrossSite,
    PassRefusal::kOtherTarget,    PassRefusal::kNoClient,
};
// "oversized", "malformed", "unknown-key", ...: the name in the log and the metrics' reason label.
std::string_view RefusalName(PassRefusal refusal) noexcept;

// What a pass covers: who, where, and for which verdict.
struct PassScope {
    std::string client;                    // PassClient's form
    std::string host;                      // PassHost's form
    std::string feature;                   // a feature's name: lower-case letters, digits and '-', 1-40 bytes
    std::vector<std::uint32_t> categories; // ascending, each once
};

// The client a pass is bound to: "user:NAME" where a trusted proxy names the user, else "ip:ADDRESS".
std::string PassClient(std::string_view address, std::string_view user);
// The host a pass covers, from a Host value or an address's authority: lower case, without port or trailing dot.
std::string PassHost(std::string_view host);

// A seal of parts under key, for fields of a page the server reads back from a form: 16 bytes of the HMAC of the
// label and the parts (each with its length), base64url. The label keeps seals of one use from being another's,
// and from being a pass's MAC.
std::string MakeSeal(const PassKey& key, std::string_view label, std::initializer_list<std::string_view> parts);
// Whether seal is MakeSeal's under a key of keys for label and parts.
bool CheckSeal(const PassKeys& keys, std::string_view seal, std::string_view label,
               std::initializer_list<std::string_view> parts);

// A pass for scope until expiry, signed with key; none when the scope's feature or categories are out of form or
// the pass would not fit in kMaxPassBytes.
std::optional<std::string> MakePass(const PassKey& key, const PassScope& scope, std::int64_t expiry);

struct PassCheck {
    std::optional<PassRefusal> refusal; // none: honoured
    std::string feature;                // of the pass, once its MAC is found good
    std::vector<std::uint32_t> categories;
    std::int64_t expiry = 0;
    bool Honoured() const noexcept { return !refusal; }
};

// Checks pass for client at host at time now (seconds since 1970), with expiries at most lifetime seconds ahead
// (and a minute of clock difference between instances). The MAC and the tags are compared in constant time.
PassCheck CheckPass(const PassKeys& keys, std::string_view pass, std::string_view client, std::string_view host,
                    std::int64_t now, std::int64_t lifetime);
// The time's part of that check for a pass whose MAC was found good (check.expiry): refused once expired, or
// further ahead than lifetime (and the clock difference).
PassCheck CheckTimes(PassCheck check, std::int64_t now, std::int64_t lifetime);

} // namespace blockpage::server::passes
