#include "pass_helper.h"

#include "pass_cookie.h"
#include "server/responder/query_string.h"

#include <array>
#include <vector>

namespace blockpage::server::passes {

namespace {

bool IsDigits(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

} // namespace

PassHelper::PassHelper(const PassAuthority& authority, std::size_t memory, Standing standing)
    : authority_(authority), memory_(memory), standing_(std::move(standing)) {}

PassHelper::Reply PassHelper::Answer(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty() && words.size() < 6) {
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        if (!word.empty()) words.push_back(word);
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    // With channels the first word is the channel's number (no client address is digits alone); then the four
    // values of the format. The ACL's first argument ("-" for none) names the feature whose approvals count.
    std::string channel;
    if (!words.empty() && IsDigits(words[0])) {
        channel = std::string(words[0]) + " ";
        words.erase(words.begin());
    }
    Reply reply;
    const auto answer = [&reply, &channel](bool ok) {
        reply.line = channel + (ok ? "OK\n" : "ERR\n");
        return reply;
    };
    if (words.size() < 4) return answer(false);
    // Squid's quote=url: %XX for the bytes it escapes.
    const std::string address = PercentDecode(words[0]);
    const std::string user = words[1] == "-" ? std::string() : PercentDecode(words[1]);
    const std::string host = PassHost(PercentDecode(words[2]));
    const std::string url = PercentDecode(words[3]);
    const std::string feature = words.size() > 4 && words[4] != "-" ? PercentDecode(words[4]) : std::string();
    // A pass is the user's where the server bound it to a user a trusted proxy named, else the address's: in a
    // redirect set-up the server sees the browser's address and no user, so its passes are the address's. The
    // memory of an address's pass is the address's and the user's together: another user at the address (a shared
    // machine, NAT) who brings no pass is still sent to the page.
    // (A line end in a value would make two keys one.)
    if (user.find('\n') != std::string::npos || host.find('\n') != std::string::npos) return answer(false);
    const std::string asUser = user.empty() ? std::string() : PassClient(address, user) + "\n" + host;
    std::string asAddress = PassClient(address, {}) + "\n" + user + "\n" + host;
    const std::int64_t now = authority_.Now();

    if (const std::optional<std::string_view> pass = FindPassParameter(url)) {
        PassCheck check = authority_.CheckAnyVerdict(*pass, PassClient(address, {}), host);
        std::string key = std::move(asAddress);
        if (!check.Honoured() && !user.empty() && check.refusal == PassRefusal::kOtherClient) {
            check = authority_.CheckAnyVerdict(*pass, PassClient(address, user), host);
            key = asUser;
        }
        if (check.Honoured()) {
            Remember(std::move(key), check.expiry, now);
            return answer(true);
        }
        reply.refusal = check.refusal;
        return answer(false);
    }
    const auto live = [this, now](const std::string& key) {
        const auto found = expiries_.find(key);
        return found != expiries_.end() && found->second > now;
    };
    if (live(asAddress) || (!asUser.empty() && live(asUser))) return answer(true);
    return answer(standing_ && standing_(address, user, host, url, feature));
}

void PassHelper::Remember(std::string key, std::int64_t expiry, std::int64_t now) {
    const auto found = expiries_.find(key);
    if (found != expiries_.end()) {
        if (found->second >= expiry) return;
        const auto range = byExpiry_.equal_range(found->second);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == key) {
                byExpiry_.erase(it);
                break;
            }
        }
        expiries_.erase(found);
    }
    // The expired go first; when every entry is live, the soonest to expire makes room.
    while (!byExpiry_.empty() && (byExpiry_.begin()->first <= now || expiries_.size() >= memory_)) {
        expiries_.erase(byExpiry_.begin()->second);
        byExpiry_.erase(byExpiry_.begin());
    }
    if (memory_ == 0) return;
    expiries_.emplace(key, expiry);
    byExpiry_.emplace(expiry, std::move(key));
}

} // namespace blockpage::server::passes
