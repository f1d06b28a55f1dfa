// Squid's helper: lines in Squid's form in, OK or ERR out on the channel they came on; a pass in the address lets
// its client through to its host until it expires, and nothing else does.
#include <server/passes/pass_helper.h>

#include <gtest/gtest.h>

namespace blockpage::server::passes {
namespace {

using namespace std::chrono_literals;

PassKey Key() {
    PassKey::Secret secret{};
    secret.fill(9);
    return PassKey(secret);
}

constexpr std::int64_t kStart = 1'800'000'000;

class Helper : public ::testing::Test {
protected:
    std::int64_t now_ = kStart;
    PassAuthority authority_{PassKeys{Key(), std::nullopt}, WarnRules(), 60s, [this] { return now_; }};

    std::string PassFor(std::string client, std::string host) {
        return MakePass(Key(), PassScope{std::move(client), std::move(host), "web-site-control", {5}}, now_ + 60)
            .value();
    }
};

TEST_F(Helper, APassInTheAddressLetsItsClientThroughToItsHostUntilItExpires) {
    PassHelper helper(authority_);
    const std::string pass = PassFor("ip:127.0.0.1", "site.test");
    struct Step {
        const char* what;
        std::string line;
        const char* answer;
        std::int64_t after = 0; // seconds the clock moves first
    };
    const Step steps[] = {
        {"before the pass", "0 127.0.0.1 - site.test http://site.test/", "0 ERR\n"},
        {"the pass from another client", "1 127.0.0.2 - site.test http://site.test/?blockpage_pass=" + pass, "1 ERR\n"},
        {"the pass for another host", "2 127.0.0.1 - other.test http://other.test/?blockpage_pass=" + pass, "2 ERR\n"},
        {"the pass", "3 127.0.0.1 - site.test http://site.test/?blockpage_pass=" + pass, "3 OK\n"},
        {"then the site without it", "4 127.0.0.1 - site.test http://site.test/image.png", "4 OK\n"},
        {"the host in capitals with a port", "5 127.0.0.1 - SITE.test:8080 http://SITE.test:8080/", "5 OK\n"},
        {"another client still not", "6 127.0.0.2 - site.test http://site.test/", "6 ERR\n"},
        {"another host still not", "7 127.0.0.1 - other.test http://other.test/", "7 ERR\n"},
        {"without channels", "127.0.0.1 - site.test http://site.test/", "OK\n"},
        {"with the ACL's arguments after the values", "11 127.0.0.1 - site.test http://site.test/ - x", "11 OK\n"},
        {"just before the expiry", "8 127.0.0.1 - site.test http://site.test/", "8 OK\n", 59},
        {"at the expiry", "9 127.0.0.1 - site.test http://site.test/", "9 ERR\n", 1},
        {"the expired pass again", "10 127.0.0.1 - site.test http://site.test/?blockpage_pass=" + pass, "10 ERR\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        now_ += step.after;
        EXPECT_EQ(helper.Answer(step.line).line, step.answer);
    }
}

TEST_F(Helper, AUserNamedBySquidIsTheClient) {
    PassHelper helper(authority_);
    const std::string pass = PassFor("user:al ice", "site.test");
    EXPECT_EQ(helper.Answer("0 127.0.0.1 - site.test http://site.test/?blockpage_pass=" + pass).line, "0 ERR\n");
    EXPECT_EQ(helper.Answer("1 127.0.0.1 al%20ice site.test http://site.test/?blockpage_pass=" + pass).line, "1 OK\n");
    // The user from another address is the same client; another user at that address is not.
    EXPECT_EQ(helper.Answer("2 10.0.0.9 al%20ice site.test http://site.test/").line, "2 OK\n");
    EXPECT_EQ(helper.Answer("3 127.0.0.1 bob site.test http://site.test/").line, "3 ERR\n");
}

// Behind an authenticated Squid (%un given) the server's Continue of a redirect set-up binds its pass to the
// browser's address: the helper honours it for that address, and remembers it for that address and user together.
TEST_F(Helper, AnAddressPassIsHonouredWhereSquidAlsoNamesAUser) {
    PassHelper helper(authority_);
    const std::string pass = PassFor("ip:127.0.0.5", "site.test");
    struct Step {
        const char* what;
        std::string line;
        const char* answer;
    };
    const Step steps[] = {
        {"another address, the same user", "0 127.0.0.6 al%20ice site.test http://site.test/?blockpage_pass=" + pass,
         "0 ERR\n"},
        {"the address and its user", "1 127.0.0.5 al%20ice site.test http://site.test/?blockpage_pass=" + pass,
         "1 OK\n"},
        {"then the site without it", "2 127.0.0.5 al%20ice site.test http://site.test/image.png", "2 OK\n"},
        {"another user at the address without it", "3 127.0.0.5 bob site.test http://site.test/", "3 ERR\n"},
        {"no user at the address without it", "4 127.0.0.5 - site.test http://site.test/", "4 ERR\n"},
        {"the user from another address without it", "5 127.0.0.6 al%20ice site.test http://site.test/", "5 ERR\n"},
        {"another host", "6 127.0.0.5 al%20ice other.test http://other.test/", "6 ERR\n"},
        {"a line end in the user", "7 127.0.0.5 al%0Aice site.test http://site.test/?blockpage_pass=" + pass,
         "7 ERR\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(helper.Answer(step.line).line, step.answer);
    }
    // A pass bound to a user is not the address's, nor another user's.
    const std::string users = PassFor("user:bob", "site.test");
    EXPECT_EQ(helper.Answer("8 127.0.0.5 al%20ice site.test http://site.test/?blockpage_pass=" + users).refusal,
              PassRefusal::kOtherClient);
    EXPECT_EQ(helper.Answer("9 127.0.0.5 - site.test http://site.test/?blockpage_pass=" + users).refusal,
              PassRefusal::kOtherClient);
}

TEST_F(Helper, RefusalsAreToldAndBadLinesAreErrors) {
    PassHelper helper(authority_);
    std::string forged = PassFor("ip:127.0.0.1", "site.test");
    forged.back() = forged.back() == 'A' ? 'B' : 'A';
    const PassHelper::Reply refused =
        helper.Answer("0 127.0.0.1 - site.test http://site.test/?blockpage_pass=" + forged);
    EXPECT_EQ(refused.line, "0 ERR\n");
    EXPECT_EQ(refused.refusal, PassRefusal::kForged);
    for (const char* line : {"", "0", "0 127.0.0.1", "0 127.0.0.1 - site.test", "127.0.0.1 - site.test"}) {
        const PassHelper::Reply reply = helper.Answer(line);
        EXPECT_TRUE(reply.line.ends_with("ERR\n")) << line;
        EXPECT_FALSE(reply.refusal) << line;
    }
}

// An administrator's approval (the store's standing passes) lets its client through with no pass in the address;
// anything else is still the pass's to decide.
TEST_F(Helper, AStandingPassLetsItsClientThroughWithoutAPass) {
    std::vector<std::string> asked;
    PassHelper helper(authority_, PassHelper::kDefaultMemory,
                      [&asked](std::string_view address, std::string_view user, std::string_view host,
                               std::string_view url, std::string_view feature) {
                          asked.push_back(std::string(address) + " " + std::string(user) + " " + std::string(host) +
                                          " " + std::string(url) + " " + std::string(feature));
                          return address == "10.0.0.7" && host == "site.test";
                      });
    EXPECT_EQ(helper.Answer("0 10.0.0.7 - site.test http://site.test/a").line, "0 OK\n");
    EXPECT_EQ(helper.Answer("1 10.0.0.8 - site.test http://site.test/a").line, "1 ERR\n");
    EXPECT_EQ(helper.Answer("2 10.0.0.7 - other.test http://other.test/").line, "2 ERR\n");
    EXPECT_EQ(asked.front(), "10.0.0.7  site.test http://site.test/a ");
    // The ACL's first argument names the feature whose approvals count, with channels or without.
    EXPECT_EQ(helper.Answer("4 10.0.0.7 - site.test http://site.test/a web-site-control x").line, "4 OK\n");
    EXPECT_EQ(asked.back(), "10.0.0.7  site.test http://site.test/a web-site-control");
    EXPECT_EQ(helper.Answer("10.0.0.7 - site.test http://site.test/a anti-malware").line, "OK\n");
    EXPECT_EQ(asked.back(), "10.0.0.7  site.test http://site.test/a anti-malware");
    EXPECT_EQ(helper.Answer("5 10.0.0.7 - site.test http://site.test/a -").line, "5 OK\n");
    EXPECT_EQ(asked.back(), "10.0.0.7  site.test http://site.test/a ");
    // A forged pass in the address is refused as ever, approval or not.
    std::string forged = PassFor("ip:10.0.0.8", "site.test");
    forged.back() = forged.back() == 'A' ? 'B' : 'A';
    EXPECT_EQ(helper.Answer("3 10.0.0.8 - site.test http://site.test/?blockpage_pass=" + forged).refusal,
              PassRefusal::kForged);
}

TEST_F(Helper, TheMemoryIsBoundedAndTheSoonestToExpireMakeRoom) {
    PassHelper helper(authority_, 2);
    for (const char* client : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        const std::string line = std::string("0 ") + client + " - site.test http://site.test/?blockpage_pass=" +
                                 PassFor(std::string("ip:") + client, "site.test");
        EXPECT_EQ(helper.Answer(line).line, "0 OK\n");
        now_ += 1;
    }
    EXPECT_EQ(helper.Remembered(), 2U);
    EXPECT_EQ(helper.Answer("0 10.0.0.1 - site.test http://site.test/").line, "0 ERR\n");
    EXPECT_EQ(helper.Answer("0 10.0.0.3 - site.test http://site.test/").line, "0 OK\n");
}

} // namespace
} // namespace blockpage::server::passes
