// The refusal table: every pass that must not let a request through, each refused with its reason, beside the
// ones that must (a fresh pass, one signed with the previous key while keys rotate).
#include <server/passes/pass_authority.h>

#include <gtest/gtest.h>

#include <set>

namespace blockpage::server::passes {
namespace {

using namespace std::chrono_literals;

PassKey KeyOf(unsigned char fill) {
    PassKey::Secret secret{};
    secret.fill(fill);
    return PassKey(secret);
}

const PassKey kKeyA = KeyOf(1);
const PassKey kKeyB = KeyOf(2);
const PassKey kKeyC = KeyOf(3); // known to no authority here

constexpr std::int64_t kNow = 1'800'000'000;

PassScope Scope(std::string client = "ip:127.0.0.1", std::string host = "gambling.test",
                std::string feature = "web-site-control", std::vector<std::uint32_t> categories = {5}) {
    return {std::move(client), std::move(host), std::move(feature), std::move(categories)};
}

WarnRules Rules() {
    std::string error;
    return WarnRules({*ParseWarnRule("web-site-control:5,7,9", error), *ParseWarnRule("anti-phishing", error)});
}

// An authority with key A current and key B previous, whose clock reads *now.
PassAuthority Authority(const std::int64_t* now, std::chrono::seconds lifetime = 900s) {
    return PassAuthority(PassKeys{kKeyA, kKeyB}, Rules(), lifetime, [now] { return *now; });
}

std::string Made(const PassKey& key, const PassScope& scope, std::int64_t expiry = kNow + 900) {
    return MakePass(key, scope, expiry).value();
}

// pass with its field at index replaced by text.
std::string WithField(const std::string& pass, std::size_t index, const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = pass.find('.', start);
        fields.push_back(pass.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    fields.at(index) = text;
    std::string joined;
    for (const std::string& field : fields)
        joined += (joined.empty() ? "" : ".") + field;
    return joined;
}

TEST(PassRefusals, Table) {
    const std::int64_t now = kNow;
    const PassAuthority authority = Authority(&now);
    const std::string good = authority.Issue(Scope()).value();
    const std::string forUser = authority.Issue(Scope("user:alice")).value();
    std::string flippedMac = good;
    flippedMac.back() = flippedMac.back() == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string pass;
        PassScope scope;
        std::optional<PassRefusal> refusal; // none: honoured
    };
    const Case cases[] = {
        {"a fresh pass", good, Scope(), std::nullopt},
        {"a pass of the previous key while keys rotate", Made(kKeyB, Scope()), Scope(), std::nullopt},
        {"the same host named in capitals with a port", good, Scope("ip:127.0.0.1", PassHost("Gambling.TEST:8080")),
         std::nullopt},
        {"a user's pass from another address of the user", forUser, Scope("user:alice"), std::nullopt},
        {"a forged MAC", flippedMac, Scope(), PassRefusal::kForged},
        {"a MAC made up", WithField(good, 7, std::string(43, 'A')), Scope(), PassRefusal::kForged},
        {"a later expiry written in", WithField(good, 2, std::to_string(kNow + 86000)), Scope(), PassRefusal::kForged},
        {"another feature written in", WithField(good, 3, "anti-phishing"),
         Scope("ip:127.0.0.1", "gambling.test", "anti-phishing", {}), PassRefusal::kForged},
        {"another category written in", WithField(good, 4, "7"),
         Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {7}), PassRefusal::kForged},
        {"replayed from another client", good, Scope("ip:127.0.0.2"), PassRefusal::kOtherClient},
        {"a user's pass replayed by another user", forUser, Scope("user:bob"), PassRefusal::kOtherClient},
        {"a user's pass replayed by an address", forUser, Scope("ip:127.0.0.1"), PassRefusal::kOtherClient},
        {"an address's pass replayed as a user of that name", good, Scope("user:127.0.0.1"), PassRefusal::kOtherClient},
        {"another host", good, Scope("ip:127.0.0.1", "casino.test"), PassRefusal::kOtherHost},
        {"a subdomain of the host", good, Scope("ip:127.0.0.1", "www.gambling.test"), PassRefusal::kOtherHost},
        {"another host and another client", good, Scope("ip:127.0.0.2", "casino.test"), PassRefusal::kOtherHost},
        {"expired", Made(kKeyA, Scope(), kNow - 1), Scope(), PassRefusal::kExpired},
        {"expiring this second", Made(kKeyA, Scope(), kNow), Scope(), PassRefusal::kExpired},
        {"an expiry beyond the lifetime", Made(kKeyA, Scope(), kNow + 900 + 61), Scope(), PassRefusal::kBeyondLifetime},
        {"an unknown key", Made(kKeyC, Scope()), Scope(), PassRefusal::kUnknownKey},
        {"a pass moved from the previous key to the current", WithField(Made(kKeyB, Scope()), 1, kKeyA.Id()), Scope(),
         PassRefusal::kOtherKey},
        {"a pass moved from the current key to the previous", WithField(good, 1, kKeyB.Id()), Scope(),
         PassRefusal::kOtherKey},
        {"a pass of another category that warns", good, Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {7}),
         PassRefusal::kOtherVerdict},
        {"a pass of a category for a verdict of two", good,
         Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {5, 7}), PassRefusal::kOtherVerdict},
        {"a pass for a verdict that blocks (a category not listed)", good,
         Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {5, 6}), PassRefusal::kBlocks},
        {"a pass for a feature that blocks", good, Scope("ip:127.0.0.1", "gambling.test", "anti-malware", {}),
         PassRefusal::kBlocks},
        {"truncated by one byte", good.substr(0, good.size() - 1), Scope(), PassRefusal::kMalformed},
        {"a byte added", good + "A", Scope(), PassRefusal::kMalformed},
        {"a field added", good + ".x", Scope(), PassRefusal::kMalformed},
        {"another version", WithField(good, 0, "2"), Scope(), PassRefusal::kMalformed},
        {"an expiry with a sign", WithField(good, 2, "+" + std::to_string(kNow + 60)), Scope(),
         PassRefusal::kMalformed},
        {"an expiry with a leading zero", WithField(good, 2, "0" + std::to_string(kNow + 60)), Scope(),
         PassRefusal::kMalformed},
        {"an expiry past 64 bits", WithField(good, 2, "99999999999999999999"), Scope(), PassRefusal::kMalformed},
        {"categories out of order", WithField(good, 4, "7_5"), Scope(), PassRefusal::kMalformed},
        {"a category twice", WithField(good, 4, "5_5"), Scope(), PassRefusal::kMalformed},
        {"a feature in capitals", WithField(good, 3, "WEB-SITE-CONTROL"), Scope(), PassRefusal::kMalformed},
        {"empty", "", Scope(), PassRefusal::kMalformed},
        {"oversized", good + std::string(kMaxPassBytes + 1 - good.size(), 'A'), Scope(), PassRefusal::kOversized},
        {"oversized by far", std::string(100000, '.'), Scope(), PassRefusal::kOversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PassCheck check = authority.Check(c.pass, c.scope);
        EXPECT_EQ(check.refusal, c.refusal) << (check.refusal ? RefusalName(*check.refusal) : "honoured");
    }
}

TEST(PassRefusals, NoPrefixNoBitFlipAndNoByteChangeIsHonoured) {
    const std::int64_t now = kNow;
    const PassAuthority authority = Authority(&now);
    const std::string good = authority.Issue(Scope()).value();
    ASSERT_TRUE(authority.Check(good, Scope()).Honoured());
    for (std::size_t length = 0; length < good.size(); ++length) {
        const PassCheck check = authority.Check(good.substr(0, length), Scope());
        EXPECT_EQ(check.refusal, PassRefusal::kMalformed) << length;
    }
    std::set<std::string_view> reasons;
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = good;
            flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
            const PassCheck check = authority.Check(flipped, Scope());
            ASSERT_FALSE(check.Honoured()) << "byte " << i << " bit " << bit << ": " << flipped;
            reasons.insert(RefusalName(*check.refusal));
        }
    }
    // A flip lands on the form, the key id, the tags or the MAC: each is told apart.
    EXPECT_TRUE(reasons.count("malformed") && reasons.count("unknown-key") && reasons.count("forged") &&
                reasons.count("other-host") && reasons.count("other-client"))
        << reasons.size();
}

TEST(PassRefusals, ThePassExpiresWithTheClockAndAShorterLifetimeEndsLongerPasses) {
    std::int64_t now = kNow;
    const PassAuthority authority = Authority(&now, 60s);
    const std::string pass = authority.Issue(Scope()).value();
    now += 59;
    EXPECT_TRUE(authority.Check(pass, Scope()).Honoured());
    now += 1;
    EXPECT_EQ(authority.Check(pass, Scope()).refusal, PassRefusal::kExpired);
    // A pass of a day, checked where the lifetime is now a minute.
    now = kNow;
    const std::string day = Made(kKeyA, Scope(), kNow + 86400);
    EXPECT_EQ(authority.Check(day, Scope()).refusal, PassRefusal::kBeyondLifetime);
}

// A pass checked again on the same thread (its MAC remembered) gets the answers of a first check.
TEST(PassRefusals, ARememberedPassIsCheckedAsAFreshOne) {
    std::int64_t now = kNow;
    const PassAuthority authority = Authority(&now, 60s);
    const std::string pass = authority.Issue(Scope()).value();
    const std::string day = Made(kKeyA, Scope(), kNow + 86400);
    std::int64_t other = kNow;
    const PassAuthority rotated(PassKeys{kKeyC, std::nullopt}, Rules(), 900s, [&other] { return other; });
    const PassAuthority longer = Authority(&other, 86400s);
    ASSERT_TRUE(longer.Check(day, Scope()).Honoured());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        now = kNow;
        EXPECT_TRUE(authority.Check(pass, Scope()).Honoured());
        EXPECT_EQ(authority.Check(pass, Scope("ip:127.0.0.2")).refusal, PassRefusal::kOtherClient);
        EXPECT_EQ(authority.Check(pass, Scope("ip:127.0.0.1", "other.test")).refusal, PassRefusal::kOtherHost);
        EXPECT_EQ(authority.Check(pass, Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {7})).refusal,
                  PassRefusal::kOtherVerdict);
        // Another authority at the same thread, of other keys or another lifetime, checks it afresh.
        EXPECT_EQ(rotated.Check(pass, Scope()).refusal, PassRefusal::kUnknownKey);
        EXPECT_EQ(authority.Check(day, Scope()).refusal, PassRefusal::kBeyondLifetime);
        EXPECT_TRUE(longer.Check(day, Scope()).Honoured());
        // The remembered pass still expires with the clock.
        now = kNow + 60;
        EXPECT_EQ(authority.Check(pass, Scope()).refusal, PassRefusal::kExpired);
    }
    // Many passes on one thread: each still good, the ones forgotten checked afresh.
    now = kNow;
    for (int i = 0; i < 40; ++i) {
        const PassScope scope = Scope("ip:10.0.0." + std::to_string(i % 20));
        EXPECT_TRUE(authority.Check(authority.Issue(scope).value(), scope).Honoured()) << i;
    }
}

TEST(PassRefusals, NoPassForAVerdictThatBlocksOrOneThatWouldNotFit) {
    const std::int64_t now = kNow;
    const PassAuthority authority = Authority(&now);
    EXPECT_FALSE(authority.Issue(Scope("ip:127.0.0.1", "gambling.test", "anti-malware", {})));
    EXPECT_FALSE(authority.Issue(Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {})));
    EXPECT_FALSE(authority.Issue(Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {5, 6})));
    EXPECT_TRUE(authority.Issue(Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {5, 7, 9})));
    EXPECT_FALSE(MakePass(kKeyA, Scope("ip:127.0.0.1", "gambling.test", "web-site-control", {7, 5}), kNow));
    EXPECT_FALSE(MakePass(kKeyA, Scope("ip:127.0.0.1", "gambling.test", "Web", {}), kNow));
    std::vector<std::uint32_t> many;
    for (std::uint32_t id = 1'000'000'000; many.size() < 60; ++id)
        many.push_back(id);
    EXPECT_FALSE(MakePass(kKeyA, Scope("ip:127.0.0.1", "gambling.test", "web-site-control", many), kNow));
    // The longest host a name can be still fits, since the host is not written in the pass.
    const std::string pass = MakePass(kKeyA, Scope("ip:127.0.0.1", std::string(253, 'a')), kNow + 60).value();
    EXPECT_LE(pass.size(), 120U);
}

TEST(PassHosts, OneFormForTheHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"Example.COM", "example.com"}, {"example.com:8080", "example.com"}, {"example.com.", "example.com"},
        {"[::1]:8080", "[::1]"},        {"[FE80::1]", "[fe80::1]"},          {"127.0.0.1:80", "127.0.0.1"},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(PassHost(host), expected) << host;
    EXPECT_EQ(PassClient("127.0.0.1", ""), "ip:127.0.0.1");
    EXPECT_EQ(PassClient("127.0.0.1", "alice"), "user:alice");
}

// A seal checks for its own label and parts under the current or the previous key, and for nothing else.
TEST(Seal, ChecksForItsOwnPartsUnderAKnownKeyAlone) {
    const PassKeys keys{kKeyA, kKeyB};
    const std::string seal = MakeSeal(kKeyA, "form\n", {"http://a.test/", "web-site-control", "5:1"});
    EXPECT_EQ(seal.size(), 22U);
    EXPECT_TRUE(CheckSeal(keys, seal, "form\n", {"http://a.test/", "web-site-control", "5:1"}));
    EXPECT_TRUE(CheckSeal(keys, MakeSeal(kKeyB, "form\n", {"x"}), "form\n", {"x"}));
    struct Row {
        const char* what;
        std::string seal;
        std::string label;
        std::vector<std::string> parts;
    };
    std::string flipped = seal;
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    const Row rows[] = {
        {"another part", seal, "form\n", {"http://a.test/", "anti-malware", "5:1"}},
        {"a byte moved between parts", seal, "form\n", {"http://a.test/w", "eb-site-control", "5:1"}},
        {"another label", seal, "other\n", {"http://a.test/", "web-site-control", "5:1"}},
        {"an unknown key",
         MakeSeal(kKeyC, "form\n", {"http://a.test/", "web-site-control", "5:1"}),
         "form\n",
         {"http://a.test/", "web-site-control", "5:1"}},
        {"a flipped byte", flipped, "form\n", {"http://a.test/", "web-site-control", "5:1"}},
        {"truncated", seal.substr(0, 21), "form\n", {"http://a.test/", "web-site-control", "5:1"}},
        {"none", "", "form\n", {"http://a.test/", "web-site-control", "5:1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(CheckSeal(keys, row.seal, row.label, {row.parts[0], row.parts[1], row.parts[2]}));
    }
}

} // namespace
} // namespace blockpage::server::passes
