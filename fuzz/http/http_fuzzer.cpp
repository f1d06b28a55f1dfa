// Raw request bytes through the HTTP front end with a fake responder, over a loopback connection: each input is one
// client's whole sending, then its end. Sanitizers catch what the parsing, limits and answer writing get wrong; the
// checks catch a request answered twice or an answer that is not one (a smuggled or lost request): every answer the
// responder gave appears once, and every answer in the output is whole.
#include "server/http/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace net = boost::asio;
namespace server = blockpage::server;
using tcp = net::ip::tcp;

// Answers every request 200 with a body that no answer text contains, and counts them.
class CountingResponder final : public server::Responder {
public:
    void Respond(const server::RequestView& request, server::Answer& answer) const override {
        if ((request.method != "GET" && request.method != "HEAD") || request.target.empty()) std::abort();
        calls_.fetch_add(1);
        server::SetTextAnswer(answer, 200, "fuzz");
    }
    std::size_t TakeCalls() const noexcept { return calls_.exchange(0); }

private:
    mutable std::atomic<std::size_t> calls_{0};
};

struct Running {
    CountingResponder responder;
    server::HttpServer http{responder, server::ServerLimits{}, 1}; // no log: none is given
    unsigned short port = 0;

    Running() {
        const auto listening = http.Listen(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        if (!listening.error.empty()) {
            std::fprintf(stderr, "%s\n", listening.error.c_str());
            std::abort();
        }
        port = listening.bound.port();
        std::thread([this] { http.Run(); }).detach();
    }
};

std::size_t Count(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Running* const running = new Running; // lives for the process: its thread serves every input
    net::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    // From an address of its own in 127.0.0.0/8: the server closes a connection first when the request ends it,
    // and keeps that closed connection in TIME_WAIT, so a few thousand inputs a second from one address would run
    // out of that address's ports. The addresses' counter spreads them over 2^16 sources.
    static std::atomic<std::uint32_t> next{0};
    const std::uint32_t n = next.fetch_add(1) & 0xFFFF;
    socket.open(tcp::v4(), error);
    socket.bind(tcp::endpoint(net::ip::address_v4((127U << 24) | ((n >> 8) << 16) | ((n & 0xFF) << 8) | 2), 0), error);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), running->port), error);
    if (error) std::abort();
    net::write(socket, net::const_buffer(data, size), error);
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::string received;
    net::read(socket, net::dynamic_buffer(received), error);
    const bool clean = error == net::error::eof;
    // This side shut its sending first, so it would keep each closed connection in TIME_WAIT: a few thousand inputs a
    // second ran out of local ports. Closing with a reset leaves none.
    socket.set_option(net::socket_base::linger(true, 0), error);
    // A connection the server closes after refusing a request, with more of the input unread, may end in a reset
    // that drops answers still in flight to this side: the kernel's doing, not the server's output. Only an output
    // that ended cleanly is judged.
    if (!clean) {
        running->responder.TakeCalls();
        return 0;
    }

    // The output is answers only, each a status line and fields ended by an empty line; each request the responder
    // answered is one 200 among them (the front end's own refusals are never 200).
    const std::size_t calls = running->responder.TakeCalls();
    const std::size_t answers = Count(received, "HTTP/1.");
    if (!received.empty() && received.rfind("HTTP/1.", 0) != 0) std::abort();
    if (answers != Count(received, "\r\n\r\n")) std::abort();
    if (calls != Count(received, " 200 OK\r\n")) std::abort();
    return 0;
}
