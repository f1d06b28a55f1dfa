// The webhook against a receiver of the test's own on loopback: signatures a receiver can check, retries that
// keep their id while the receiver fails or is down, a receiver that never answers, a full queue.
#include "server/requests/webhook.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace blockpage::server::requests {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

TEST(Webhook, SignatureIsTheMacOfTimeIdAndBody) {
    passes::PassKey::Secret secret;
    secret.fill(0x0b);
    EXPECT_EQ(WebhookSignature(passes::PassKey(secret), 1700000000, "0123456789abcdef0123456789abcdef", R"({"id":1})"),
              "t=1700000000,id=0123456789abcdef0123456789abcdef,"
              "sha256=53902428932e0e44bf56112cb402a0871229c540534446c22a29a03cb10c77d2");
}

TEST(Webhook, AddressesAreHttpOrHttpsWithAHostAndNoCredentials) {
    const struct {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        const char* port;
        const char* target;
    } rows[] = {
        {"http://127.0.0.1:8080/hook", true, false, "127.0.0.1", "8080", "/hook"},
        {"https://hooks.example/a?b=c", true, true, "hooks.example", "443", "/a?b=c"},
        {"http://hooks.example", true, false, "hooks.example", "80", "/"},
        {"http://hooks.example?x=1", true, false, "hooks.example", "80", "/?x=1"},
        {"http://[::1]:9/x", true, false, "::1", "9", "/x"},
        {"http://user:secret@hooks.example/", false, false, "", "", ""},
        {"ftp://hooks.example/", false, false, "", "", ""},
        {"hooks.example/", false, false, "", "", ""},
        {"http:///path", false, false, "", "", ""},
        {"http://hooks.example:0/", false, false, "", "", ""},
        {"http://hooks.example:65536/", false, false, "", "", ""},
        {"http://hooks.example:x/", false, false, "", "", ""},
        {"http://hooks.example/a b", false, false, "", "", ""},
        {"http://hooks.example/a\r\nX: y", false, false, "", "", ""},
        {"http://hooks.example/#frag", false, false, "", "", ""},
        {"http://[::1/", false, false, "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const Result<WebhookTarget> target = ParseWebhookUrl(row.url);
        ASSERT_EQ(target.Ok(), row.ok) << (target.Ok() ? "" : target.Error());
        if (!row.ok) {
            EXPECT_EQ(target.Error().find("secret"), std::string::npos);
            continue;
        }
        EXPECT_EQ(target.Value().tls, row.tls);
        EXPECT_EQ(target.Value().host, row.host);
        EXPECT_EQ(target.Value().port, row.port);
        EXPECT_EQ(target.Value().target, row.target);
    }
}

// A receiver on loopback: each request is recorded, and answered by the test's rule (a status, or none).
class Receiver {
public:
    struct Received {
        std::string signature;
        std::string body;
    };
    explicit Receiver(std::function<int(std::size_t index)> status)
        : status_(std::move(status)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          thread_([this] { Serve(); }) {}
    ~Receiver() {
        stopping_ = true;
        beast_close();
        thread_.join();
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/hook";
    }
    std::vector<Received> Requests() {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Requests().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    void beast_close() {
        // A connection to itself wakes the blocking accept.
        boost::system::error_code error;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), error);
    }
    void Serve() {
        while (!stopping_) {
            tcp::socket socket(io_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || stopping_) continue;
            asio::streambuf buffer;
            asio::read_until(socket, buffer, "\r\n\r\n", error);
            if (error) continue;
            std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
            const std::size_t headEnd = head.find("\r\n\r\n") + 4;
            std::size_t length = 0;
            std::string signature;
            std::size_t lineStart = 0;
            while (lineStart < headEnd) {
                const std::size_t lineEnd = head.find("\r\n", lineStart);
                const std::string line = head.substr(lineStart, lineEnd - lineStart);
                if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
                if (line.rfind("X-Blockpage-Signature: ", 0) == 0) signature = line.substr(23);
                lineStart = lineEnd + 2;
            }
            while (head.size() < headEnd + length) {
                const std::size_t got = asio::read(socket, buffer, asio::transfer_at_least(1), error);
                if (error || got == 0) break;
                head.assign(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
            }
            std::size_t index = 0;
            {
                const std::lock_guard lock(mutex_);
                index = received_.size();
                received_.push_back({signature, head.substr(headEnd, length)});
            }
            const int status = status_(index);
            if (status == 0) {
                // Never answers: holds the connection until the sender gives up.
                std::array<char, 1> byte{};
                socket.read_some(asio::buffer(byte), error);
                continue;
            }
            const std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n\r\n";
            asio::write(socket, asio::buffer(answer), error);
        }
    }

    std::function<int(std::size_t)> status_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Received> received_;
    std::thread thread_;
};

passes::PassKey Key(unsigned char byte) {
    passes::PassKey::Secret secret;
    secret.fill(byte);
    return passes::PassKey(secret);
}

WebhookOptions Options(const std::string& url) {
    WebhookOptions options{ParseWebhookUrl(url).Value(), Key(0x42), {}};
    options.firstWait = 20ms;
    options.longestWait = 80ms;
    options.timeout = 1000ms;
    options.attempts = 4;
    return options;
}

// "t=...,id=...,sha256=..." split.
struct Signature {
    std::int64_t t = 0;
    std::string id;
    std::string mac;
};
Signature Split(const std::string& header) {
    Signature signature;
    const std::size_t id = header.find(",id=");
    const std::size_t mac = header.find(",sha256=");
    signature.t = std::stoll(header.substr(2, id - 2));
    signature.id = header.substr(id + 4, mac - id - 4);
    signature.mac = header.substr(mac + 8);
    return signature;
}

TEST(Webhook, DeliversSignedBodiesAReceiverCanCheck) {
    Receiver receiver([](std::size_t) { return 204; });
    const WebhookOptions options = Options(receiver.Url());
    {
        Webhook webhook(options);
        ASSERT_TRUE(webhook.Post(R"({"id":1,"justification":"<b>x</b>"})"));
        ASSERT_TRUE(webhook.Post(R"({"id":2})"));
        ASSERT_TRUE(receiver.WaitFor(2));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (webhook.Counts().delivered < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(webhook.Counts().delivered, 2U);
    }
    const auto received = receiver.Requests();
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0].body, R"({"id":1,"justification":"<b>x</b>"})");
    const Signature first = Split(received[0].signature);
    const Signature second = Split(received[1].signature);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.id.size(), 32U);
    EXPECT_LE(std::abs(first.t - static_cast<std::int64_t>(std::time(nullptr))), 5);
    EXPECT_EQ(received[0].signature, WebhookSignature(options.key, first.t, first.id, received[0].body));
    // Another key, another body, or another time do not give the same MAC.
    EXPECT_NE(received[0].signature, WebhookSignature(Key(0x43), first.t, first.id, received[0].body));
    EXPECT_NE(received[0].signature, WebhookSignature(options.key, first.t, first.id, received[1].body));
    EXPECT_NE(received[0].signature, WebhookSignature(options.key, first.t + 1, first.id, received[0].body));
}

TEST(Webhook, RetriesAFailingReceiverKeepingTheDeliveryId) {
    // 500, then 503, then accepted.
    Receiver receiver([](std::size_t index) { return index < 2 ? 500 + static_cast<int>(index) * 3 : 200; });
    Webhook webhook(Options(receiver.Url()));
    ASSERT_TRUE(webhook.Post("{}"));
    ASSERT_TRUE(receiver.WaitFor(3));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (webhook.Counts().delivered < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const auto received = receiver.Requests();
    EXPECT_EQ(Split(received[0].signature).id, Split(received[2].signature).id);
    EXPECT_EQ(webhook.Counts().delivered, 1U);
    EXPECT_EQ(webhook.Counts().retried, 2U);
}

TEST(Webhook, GivesUpOnAReceiverThatIsDownOrNeverAnswers) {
    {
        // Down: nothing listens on the port.
        std::string url;
        {
            Receiver gone([](std::size_t) { return 200; });
            url = gone.Url();
        }
        Webhook webhook(Options(url));
        ASSERT_TRUE(webhook.Post("{}"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (webhook.Counts().abandoned < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(webhook.Counts().abandoned, 1U);
        EXPECT_EQ(webhook.Counts().retried, 3U);
    }
    {
        // Never answers: each attempt ends at its time-out, and the stop does not wait for more than one.
        Receiver silent([](std::size_t) { return 0; });
        WebhookOptions options = Options(silent.Url());
        options.timeout = 300ms;
        options.attempts = 2;
        auto webhook = std::make_unique<Webhook>(options);
        ASSERT_TRUE(webhook->Post("{}"));
        ASSERT_TRUE(silent.WaitFor(2));
        const auto started = std::chrono::steady_clock::now();
        webhook.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(Webhook, AFullQueueRefusesMore) {
    Receiver silent([](std::size_t) { return 0; });
    WebhookOptions options = Options(silent.Url());
    options.capacity = 3;
    options.timeout = 300ms;
    {
        Webhook webhook(options);
        ASSERT_TRUE(webhook.Post("{}"));
        ASSERT_TRUE(silent.WaitFor(1)); // the first is in flight, out of the queue
        EXPECT_TRUE(webhook.Post("{}"));
        EXPECT_TRUE(webhook.Post("{}"));
        EXPECT_TRUE(webhook.Post("{}"));
        EXPECT_FALSE(webhook.Post("{}"));
        EXPECT_EQ(webhook.Counts().refused, 1U);
    }
}

} // namespace
} // namespace blockpage::server::requests
