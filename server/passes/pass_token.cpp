/*
 * Writes and checks the text of a pass: eight fields joined by dots, being the version, key id,
 * expiry, feature, category ids, host tag, client tag and a MAC over the seven before it. The host
 * and client are not readable in it, so the checker must bring the same strings the signer used.
 * CheckPass goes from size and form to the key, then the MAC, and last the times; the tags serve
 * only to say why a MAC failed. Feature and categories are handed back for the caller to judge.
 * Seals share the same keys and the same way of laying out signed bytes.
 */
#include "pass_token.h"

#include "server/ops/base64.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace blockpage::server::passes {

namespace {

constexpr std::size_t kFields = 8;
constexpr std::size_t kTagBytes = 6;
constexpr std::size_t kTagLength = 8;  // base64url of 6 bytes
constexpr std::size_t kMacLength = 43; // base64url of 32 bytes
constexpr std::size_t kMaxFeature = 40;
constexpr std::int64_t kClockDifference = 60;

// The allowed characters leave out '.', so a feature can't break the pass into more fields.
bool IsFeatureText(std::string_view text) noexcept {
    return !text.empty() && text.size() <= kMaxFeature && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Strictly ascending: the search looks for a neighbour pair where the first is not smaller. 3, 7,
// 12 passes; 7, 3 and 3, 3 fail; an empty list passes.
bool IsCanonical(std::span<const std::uint32_t> categories) noexcept {
    return std::adjacent_find(categories.begin(), categories.end(), std::greater_equal<>()) == categories.end();
}

// 3, 7, 12 becomes "3_7_12"; no ids give an empty field, which ParseCategories reads back as an
// empty list.
std::string CategoriesText(std::span<const std::uint32_t> categories) {
    std::string text;
    for (const std::uint32_t id : categories) {
        if (!text.empty()) text += '_';
        text += std::to_string(id);
    }
    return text;
}

// A decimal of 1-20 digits without a leading zero (but "0"), into value; false otherwise.
template <class T> bool ParseDecimal(std::string_view text, T& value) noexcept {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return false;
    // from_chars reports a number too big for T, such as 4294967296 for a 32-bit id, and the end
    // test refuses anything left after the digits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<std::vector<std::uint32_t>> ParseCategories(std::string_view text) {
    std::vector<std::uint32_t> ids;
    while (!text.empty()) {
        // Without a further '_' find gives npos, and min turns that into the end of the text,
        // which marks the last id.
        const std::size_t end = std::min(text.find('_'), text.size());
        std::uint32_t id = 0;
        if (!ParseDecimal(text.substr(0, end), id)) return std::nullopt;
        ids.push_back(id);
        if (end == text.size()) break;
        text.remove_prefix(end + 1);
        if (text.empty()) return std::nullopt; // a trailing '_'
    }
    if (!IsCanonical(ids)) return std::nullopt;
    return ids;
}

// The bytes a MAC or a tag covers: a label, then each part with its length before it, so that no two different
// lists of parts give the same bytes.
std::string Covered(std::string_view label, std::initializer_list<std::string_view> parts) {
    // The parts "ab", "c" add "2:ab1:c" while "a", "bc" add "1:a2:bc", though joined plainly both
    // would be "abc". The label keeps host tags, client tags and MACs under one key from standing
    // in for each other.
    std::string bytes(label);
    for (const std::string_view part : parts) {
        bytes += std::to_string(part.size());
        bytes += ':';
        bytes += part;
    }
    return bytes;
}

std::string Tag(const PassKey& key, std::string_view label, std::initializer_list<std::string_view> parts) {
    const PassKey::Mac mac = key.Sign(Covered(label, parts));
    return Base64Encode(std::span<const unsigned char>(mac.data(), kTagBytes), Base64Alphabet::kUrl);
}

std::string HostTag(const PassKey& key, std::string_view host) {
    return Tag(key, "blockpage pass host\n", {host});
}

// The host is covered too, so one client has unlike tags on different hosts. For a wrong host this
// tag fails as well, which is why CheckPass looks at the host tag first.
std::string ClientTag(const PassKey& key, std::string_view host, std::string_view client) {
    return Tag(key, "blockpage pass client\n", {host, client});
}

std::string Mac(const PassKey& key, std::string_view signedText, std::string_view host, std::string_view client) {
    const PassKey::Mac mac = key.Sign(Covered("blockpage pass\n", {signedText, host, client}));
    return Base64Encode(mac, Base64Alphabet::kUrl);
}

// CRYPTO_memcmp takes the same time wherever the texts differ; it needs equal lengths, so those
// are compared first.
bool SameText(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Views into the pass given to Split, valid only as long as that text lives.
struct Fields {
    std::array<std::string_view, kFields> field{};
    std::string_view signedText; // up to the '.' before the MAC
};

// The fields of a pass in form, or none.
std::optional<Fields> Split(std::string_view pass) {
    Fields fields;
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < kFields) {
        const std::size_t dot = pass.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? pass.size() : dot;
        fields.field[count++] = pass.substr(start, end - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The loop stops after eight fields even if more follow. With a ninth, the eighth ends at a
    // dot short of the end of the pass, and this comparison refuses it.
    if (count != kFields || fields.field[7].data() + fields.field[7].size() != pass.data() + pass.size()) {
        return std::nullopt;
    }
    const auto base64 = [](std::string_view text, std::size_t length) {
        return text.size() == length &&
               std::all_of(text.begin(), text.end(), [](char c) { return IsBase64Digit(c, Base64Alphabet::kUrl); });
    };
    // Expiry and categories, fields 2 and 4, are left to CheckPass, which parses them as numbers.
    if (fields.field[0] != "1" || !base64(fields.field[1], PassKey::kIdLength) || !IsFeatureText(fields.field[3]) ||
        !base64(fields.field[5], kTagLength) || !base64(fields.field[6], kTagLength) ||
        !base64(fields.field[7], kMacLength)) {
        return std::nullopt;
    }
    // Drops the 43 characters of the MAC and its dot, leaving the same bytes MakePass had when it
    // signed.
    fields.signedText = pass.substr(0, pass.size() - kMacLength - 1);
    return fields;
}

} // namespace

std::string_view RefusalName(PassRefusal refusal) noexcept {
    switch (refusal) {
    case PassRefusal::kOversized:
        return "oversized";
    case PassRefusal::kMalformed:
        return "malformed";
    case PassRefusal::kUnknownKey:
        return "unknown-key";
    case PassRefusal::kOtherKey:
        return "other-key";
    case PassRefusal::kOtherHost:
        return "other-host";
    case PassRefusal::kOtherClient:
        return "other-client";
    case PassRefusal::kForged:
        return "forged";
    case PassRefusal::kExpired:
        return "expired";
    case PassRefusal::kBeyondLifetime:
        return "beyond-lifetime";
    case PassRefusal::kOtherVerdict:
        return "other-verdict";
    case PassRefusal::kBlocks:
        return "blocks";
    case PassRefusal::kCrossSite:
        return "cross-site";
    case PassRefusal::kOtherTarget:
        return "other-target";
    case PassRefusal::kNoClient:
        return "no-client";
    }
    return "malformed";
}

std::string PassClient(std::string_view address, std::string_view user) {
    return user.empty() ? "ip:" + std::string(address) : "user:" + std::string(user);
}

std::string PassHost(std::string_view host) {
    if (host.starts_with('[')) {
        // An IPv6 literal: up to its bracket; a port after it is dropped.
        const std::size_t close = host.find(']');
        if (close != std::string_view::npos) host = host.substr(0, close + 1);
    } else {
        // The port goes before the trailing dot, which is at the end only then:
        // "Example.COM.:8080" becomes "Example.COM." and at last "example.com".
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) host = host.substr(0, colon);
        if (host.ends_with('.')) host.remove_suffix(1);
    }
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return name;
}

std::string MakeSeal(const PassKey& key, std::string_view label, std::initializer_list<std::string_view> parts) {
    constexpr std::size_t kSealBytes = 16;
    const PassKey::Mac mac = key.Sign(Covered(label, parts));
    return Base64Encode(std::span<const unsigned char>(mac.data(), kSealBytes), Base64Alphabet::kUrl);
}

bool CheckSeal(const PassKeys& keys, std::string_view seal, std::string_view label,
               std::initializer_list<std::string_view> parts) {
    // A seal carries no key id, so both keys are tried; one made under the previous key holds
    // until that key is dropped.
    for (const PassKey* key : {&keys.current, keys.previous ? &*keys.previous : nullptr}) {
        if (key == nullptr) continue;
        const std::string made = MakeSeal(*key, label, parts);
        if (made.size() == seal.size() && CRYPTO_memcmp(made.data(), seal.data(), seal.size()) == 0) return true;
    }
    return false;
}

// Signs host and client exactly as given, so they must already have the form the checker will use,
// or the MAC won't match.
std::optional<std::string> MakePass(const PassKey& key, const PassScope& scope, std::int64_t expiry) {
    if (!IsFeatureText(scope.feature) || !IsCanonical(scope.categories) || expiry < 0) return std::nullopt;
    std::string pass = "1." + key.Id() + "." + std::to_string(expiry) + "." + scope.feature + "." +
                       CategoriesText(scope.categories) + "." + HostTag(key, scope.host) + "." +
                       ClientTag(key, scope.host, scope.client);
    // The MAC is worked out before the append, so it covers the seven fields without the dot that
    // follows them.
    pass += "." + Mac(key, pass, scope.host, scope.client);
    if (pass.size() > kMaxPassBytes) return std::nullopt;
    return pass;
}

PassCheck CheckPass(const PassKeys& keys, std::string_view pass, std::string_view client, std::string_view host,
                    std::int64_t now, std::int64_t lifetime) {
    PassCheck check;
    const auto refuse = [&check](PassRefusal why) {
        check.refusal = why;
        return check;
    };
    if (pass.size() > kMaxPassBytes) return refuse(PassRefusal::kOversized);
    const std::optional<Fields> fields = Split(pass);
    if (!fields) return refuse(PassRefusal::kMalformed);
    std::int64_t expiry = 0;
    std::optional<std::vector<std::uint32_t>> categories = ParseCategories(fields->field[4]);
    if (!ParseDecimal(fields->field[2], expiry) || !categories) return refuse(PassRefusal::kMalformed);
    const PassKey* key = keys.Find(fields->field[1]);
    if (!key) return refuse(PassRefusal::kUnknownKey);

    const bool macGood = SameText(Mac(*key, fields->signedText, host, client), fields->field[7]);
    if (!macGood) {
        // Why, as far as the tags tell: they are made for this host and client as the MAC is.
        const bool hostGood = SameText(HostTag(*key, host), fields->field[5]);
        const bool clientGood = SameText(ClientTag(*key, host, client), fields->field[6]);
        if (!hostGood) {
            // A host tag that fits under the other known key means the pass names a key that did
            // not make the tag.
            const PassKey* other = keys.Other(*key);
            if (other && SameText(HostTag(*other, host), fields->field[5])) return refuse(PassRefusal::kOtherKey);
            return refuse(PassRefusal::kOtherHost);
        }
        // Both tags fit but the MAC doesn't, as when the expiry alone was changed: that counts as
        // forged.
        return refuse(clientGood ? PassRefusal::kForged : PassRefusal::kOtherClient);
    }
    check.feature = std::string(fields->field[3]);
    check.categories = std::move(*categories);
    check.expiry = expiry;
    return CheckTimes(std::move(check), now, lifetime);
}

PassCheck CheckTimes(PassCheck check, std::int64_t now, std::int64_t lifetime) {
    // With now 1000 and lifetime 300, an expiry of 1000 is expired, 1001 to 1360 are honoured and
    // 1361 is beyond the lifetime. The extra 60 allows for a signer whose clock runs ahead.
    if (check.expiry <= now) {
        check.refusal = PassRefusal::kExpired;
    } else if (check.expiry > now + lifetime + kClockDifference) {
        check.refusal = PassRefusal::kBeyondLifetime;
    }
    return check;
}

} // namespace blockpage::server::passes
