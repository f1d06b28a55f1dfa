/*
 * Queues JSON bodies and posts them, signed, to one HTTP receiver from a worker thread. Post puts
 * a delivery into a queue kept in order of due time and wakes Run, which takes the front one when
 * it is due and hands it to Attempt with the mutex released. Attempt returns an empty string for
 * success or a reason for failure, and on failure Run either puts the delivery back with a later
 * due time or gives it up. The mutex guards the queue and the stop flag, while the counters are
 * atomics. ParseWebhookUrl supplies the target that Attempt connects to, with the host held
 * without IPv6 brackets.
 */
#include "server/requests/webhook.h"

#include "server/ops/error_log.h"
#include "server/ops/metrics_text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

namespace blockpage::server::requests {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Two lower-case digits for each byte, high half first, so 0x0A becomes "0a". The bytes must be
// unsigned: a negative char shifted right would index outside kDigits.
std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Sixteen random bytes give an id of 32 hex digits. Hex holds no '.' or ',', so the id cannot blur
// the separators of the signed message or of the signature field.
std::string NewDeliveryId() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    return Hex(bytes.data(), bytes.size());
}

// The answer's first line and the reason an attempt failed, for the log: the receiver's own texts are cut and
// made one line.
std::string Printable(std::string_view text) {
    std::string line;
    for (const char c : text.substr(0, 120)) {
        // Where char is signed, bytes from 0x80 up would compare as below 0x20 and turn into '?'.
        // The cast lets them pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return line;
}

// Runs one exchange over stream (a tcp_stream or a TLS stream over one), every step within the deadline.
template <class Stream>
void Exchange(Stream& stream, const http::request<http::string_body>& request, std::string& reason, bool& done) {
    // The function returns before the exchange has run, so the handlers share ownership of the
    // buffer and the parser. The stream, request, reason and done are held by reference only and
    // must outlive the caller's run of the io_context.
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto answer = std::make_shared<http::response_parser<http::string_body>>();
    // A longer body ends the read with an error, so the attempt counts as failed whatever its
    // status was.
    answer->body_limit(64 * 1024);
    http::async_write(stream, request, [&, buffer, answer](beast::error_code error, std::size_t) {
        if (error) {
            reason = "cannot send: " + error.message();
            return;
        }
        http::async_read(stream, *buffer, *answer, [&, buffer, answer](beast::error_code readError, std::size_t) {
            if (readError) {
                reason = "no answer: " + readError.message();
                return;
            }
            const unsigned status = answer->get().result_int();
            // Only a 2xx answer counts as delivered. A redirect is not followed: a 302 gives a
            // reason such as "answered 302 Found" and the delivery is tried again.
            if (status >= 200 && status < 300) {
                done = true;
                reason.clear();
            } else {
                reason = "answered " + std::to_string(status) + " " +
                         Printable(std::string_view(answer->get().reason().data(), answer->get().reason().size()));
            }
        });
    });
}

} // namespace

Result<WebhookTarget> ParseWebhookUrl(std::string_view url) {
    WebhookTarget target;
    std::string_view rest;
    if (url.starts_with("https://")) {
        target.tls = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return Result<WebhookTarget>::Fail("--webhook-url: an http:// or https:// address, not '" + Printable(url) +
                                           "'");
    }
    // The authority ends at the first of these three characters, so an '@' further on in the path
    // or query is no user part, and any '#' falls into path, where it is refused below.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) {
        return Result<WebhookTarget>::Fail("--webhook-url: a user or password in the address would be sent in "
                                           "the clear to anyone who logs it; the signature authenticates instead");
    }
    if (path.find('#') != std::string_view::npos) {
        return Result<WebhookTarget>::Fail("--webhook-url: an address with a fragment ('#')");
    }
    // A request target must start with '/', so a query straight after the host gets one. front()
    // is valid here because path is either "/" or begins with the delimiter that was found.
    if (path.front() == '?')
        target.target = "/" + std::string(path);
    else
        target.target = std::string(path);
    std::string_view host = authority;
    std::string_view port = target.tls ? "443" : "80";
    // An IPv6 address holds colons of its own, so in brackets only what follows ']' can be a port.
    // "[::1]" alone keeps the default.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return Result<WebhookTarget>::Fail("--webhook-url: an unclosed '['");
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return Result<WebhookTarget>::Fail("--webhook-url: a bad port");
            port = authority.substr(close + 2);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // The order of the tests matters: std::stoi throws on text that is empty or has no leading
    // digits and on values too large for int, and the first three tests rule these out. "host:"
    // leaves an empty port and is refused, not given the default.
    const bool portOk = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                        std::stoi(std::string(port)) > 0 && std::stoi(std::string(port)) < 65536;
    if (host.empty() || !portOk) {
        return Result<WebhookTarget>::Fail("--webhook-url: no host, or a port that is not 1 to 65535, in '" +
                                           Printable(url) + "'");
    }
    // The target is written into the request line as it stands, where a space or a line break
    // would end it early.
    for (const char c : target.target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return Result<WebhookTarget>::Fail("--webhook-url: a space or control byte in the address");
        }
    }
    target.host = std::string(host);
    target.port = std::string(port);
    return target;
}

// For time 1700000000, id "ab" and body "{}" the signed message is "1700000000.ab.{}"; the 2 in
// the reserve is for the two dots. The body is signed byte for byte as Attempt sends it, so a
// receiver has to check the raw bytes, not JSON it has parsed and written again.
std::string WebhookSignature(const passes::PassKey& key, std::int64_t time, std::string_view id,
                             std::string_view body) {
    const std::string t = std::to_string(time);
    std::string message;
    message.reserve(t.size() + id.size() + body.size() + 2);
    message.append(t).append(".").append(id).append(".").append(body);
    const passes::PassKey::Mac mac = key.Sign(message);
    return "t=" + t + ",id=" + std::string(id) + ",sha256=" + Hex(mac.data(), mac.size());
}

// The thread starts running Run at once, so thread_ has to stay the last member declared: members
// are initialised in that order, and Run uses the others.
Webhook::Webhook(WebhookOptions options) : options_(std::move(options)), thread_([this] { Run(); }) {}

// The flag is set under the mutex so that Run cannot miss it between its test and its wait. The
// lock is released before the join, since Run needs it to finish. After the join no worker is left
// to touch queue_, so its size is read without the lock.
Webhook::~Webhook() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    abandoned_ += queue_.size();
}

bool Webhook::Post(std::string body) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= options_.capacity) {
            ++refused_;
            return false;
        }
        // The id is made once, here, and stays with the delivery, so all its attempts carry the
        // same one.
        Delivery delivery{NewDeliveryId(), std::move(body), 0, std::chrono::steady_clock::now()};
        // Retries wait behind it by their due time; a new one is due now.
        const auto place = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const Delivery& queued) { return queued.due > delivery.due; });
        queue_.insert(place, std::move(delivery));
    }
    wake_.notify_one();
    return true;
}

// The delivery being attempted is out of the queue, so it is not in waiting and reaches another
// count only when its attempt ends. The counters are read one after another, not as a single
// snapshot.
WebhookCounts Webhook::Counts() const {
    std::uint64_t waiting = 0;
    {
        const std::lock_guard lock(mutex_);
        waiting = queue_.size();
    }
    return WebhookCounts{delivered_.load(), retried_.load(), abandoned_.load(), refused_.load(), waiting};
}

// The results do not add up to the deliveries posted, since retried counts attempts: a delivery
// that fails twice and is then accepted adds 2 to retried and 1 to delivered.
void Webhook::WriteMetrics(MetricsText& text) const {
    const WebhookCounts counts = Counts();
    text.Family("blockpage_webhook_deliveries_total", "counter",
                "Access requests sent on to the webhook's receiver, by result (retried counts failed attempts that "
                "were tried again).");
    text.Sample("blockpage_webhook_deliveries_total", {{"result", "delivered"}}, counts.delivered);
    text.Sample("blockpage_webhook_deliveries_total", {{"result", "retried"}}, counts.retried);
    text.Sample("blockpage_webhook_deliveries_total", {{"result", "abandoned"}}, counts.abandoned);
    text.Sample("blockpage_webhook_deliveries_total", {{"result", "refused"}}, counts.refused);
    text.Family("blockpage_webhook_queued", "gauge", "Deliveries waiting for the webhook's receiver.");
    text.Sample("blockpage_webhook_queued", {}, counts.waiting);
}

// Holds the mutex except while waiting and during an attempt. After each wait the loop starts over
// and tests everything again, because a wake-up may mean a stop, a new delivery that is due
// sooner, or nothing at all.
void Webhook::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        if (queue_.front().due > std::chrono::steady_clock::now()) {
            wake_.wait_until(lock, queue_.front().due);
            continue;
        }
        Delivery delivery = std::move(queue_.front());
        queue_.pop_front();
        // The network exchange runs unlocked, so Post and Counts do not wait for a slow receiver.
        // The delivery has been moved out of the queue, so no other thread can reach it meanwhile.
        lock.unlock();
        const std::string reason = Attempt(delivery);
        ++delivery.attempts;
        lock.lock();
        if (reason.empty()) {
            ++delivered_;
            continue;
        }
        // A failure during the stop is counted here and not queued again, so the destructor does
        // not count it a second time.
        if (delivery.attempts >= options_.attempts || stopping_) {
            ++abandoned_;
            LogRepeatableError("webhook: gave up a delivery", "webhook: gave up delivery " + delivery.id + " after " +
                                                                  std::to_string(delivery.attempts) +
                                                                  " attempts: " + reason);
            continue;
        }
        ++retried_;
        LogRepeatableError("webhook: " + reason, "webhook: " + reason + "; trying again");
        // Doubles once for each failure after the first: with the defaults 1 s, 2 s, 4 s and so on
        // up to 256 s after the ninth, and the tenth failure gives up. The loop ends once the
        // limit is reached, so the value cannot grow until it overflows, and std::min cuts the
        // last doubling back to the limit.
        auto wait = options_.firstWait;
        for (int i = 1; i < delivery.attempts && wait < options_.longestWait; ++i)
            wait *= 2;
        delivery.due = std::chrono::steady_clock::now() + std::min(wait, options_.longestWait);
        const auto place = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const Delivery& queued) { return queued.due > delivery.due; });
        // Capacity is not tested here, so a retry is not lost to newer deliveries. The queue can
        // thus hold one more than its capacity, when Post filled it during the attempt.
        queue_.insert(place, std::move(delivery));
    }
}

// Builds the request, then chains resolve, connect, the TLS handshake if wanted, and Exchange as
// handlers on an io_context of its own. They all run on this thread inside run_for, so they may
// use the locals by reference and need no lock.
std::string Webhook::Attempt(const Delivery& delivery) {
    const WebhookTarget& target = options_.target;
    http::request<http::string_body> request{http::verb::post, target.target, 11};
    request.set(http::field::host, target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host);
    request.set(http::field::user_agent, "blockpage");
    request.set(http::field::content_type, "application/json");
    request.set("X-Blockpage-Signature", WebhookSignature(options_.key, static_cast<std::int64_t>(std::time(nullptr)),
                                                          delivery.id, delivery.body));
    request.set(http::field::connection, "close");
    request.body() = delivery.body;
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    request.prepare_payload();

    asio::io_context io;
    tcp::resolver resolver(io);
    // This stands when no handler gets to report before the loop stops.
    std::string reason = "timed out";
    bool done = false;
    std::optional<asio::ssl::context> tlsContext;
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    if (target.tls) {
        tlsContext.emplace(asio::ssl::context::tls_client);
        tlsContext->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        // This checks only that the chain leads to a trusted CA. Without SSL_set1_host below, a
        // certificate that such a CA issued for another host would pass as well.
        tlsContext->set_verify_mode(asio::ssl::verify_peer);
        beast::error_code error;
        if (options_.caFile.empty())
            tlsContext->set_default_verify_paths(error);
        else
            tlsContext->load_verify_file(options_.caFile, error);
        // Counts as a failed attempt like any other. The CAs are loaded afresh each time, so a
        // file put right between attempts is picked up by the next one.
        if (error) return "cannot read the CAs to trust: " + error.message();
        secure.emplace(io, *tlsContext);
        // The name the certificate must carry, and the name sent for the server to choose it by.
        SSL_set_tlsext_host_name(secure->native_handle(), target.host.c_str());
        SSL_set1_host(secure->native_handle(), target.host.c_str());
    } else {
        plain.emplace(io);
    }
    beast::tcp_stream& socket = target.tls ? beast::get_lowest_layer(*secure) : *plain;
    // Set once, so connect, handshake, sending and reading share this one deadline and do not get
    // a new one each.
    socket.expires_after(options_.timeout);
    resolver.async_resolve(
        target.host, target.port, [&](beast::error_code error, const tcp::resolver::results_type& found) {
            if (error) {
                reason = "cannot resolve " + target.host + ": " + error.message();
                return;
            }
            socket.async_connect(found, [&](beast::error_code connectError, const tcp::endpoint&) {
                if (connectError) {
                    reason = "cannot connect: " + connectError.message();
                    return;
                }
                if (!target.tls) return Exchange(*plain, request, reason, done);
                secure->async_handshake(asio::ssl::stream_base::client, [&](beast::error_code handshakeError) {
                    if (handshakeError) {
                        reason = "TLS: " + handshakeError.message();
                        return;
                    }
                    Exchange(*secure, request, reason, done);
                });
            });
        });
    // Returns as soon as no work is left. The extra second lets a socket operation that meets its
    // deadline report its own error before the loop is stopped.
    io.run_for(options_.timeout + std::chrono::seconds(1));
    if (!done && reason.empty()) reason = "timed out";
    return done ? std::string() : reason;
}

} // namespace blockpage::server::requests
