// The server name a TLS client asks for (SNI) reaches the responder's view over a real HTTPS listener, and a
// client that names none leaves it empty.
#include "tls_test_support.h"

#include <server/http/http_server.h>
#include <server/tls/tls_context.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

namespace blockpage::server::tls {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs an HTTPS server on the loopback address and shows which server name its responder was
// given. The responder writes the scheme and the name into the answer, Fetch sends one request
// with or without SNI and returns the body, and the test compares that text. The responder and the
// TLS context are declared before the server that uses them, so they are destroyed after it.
class NameResponder final : public Responder {
public:
    void Respond(const RequestView& request, Answer& answer) const override {
        SetTextAnswer(answer, 200, std::string(request.scheme) + " sni=" + std::string(request.serverName));
    }
};

// One request over TLS, the name given as SNI (none: no SNI); the answer's body.
std::string Fetch(unsigned short port, const std::optional<std::string>& name) {
    net::io_context io;
    net::ssl::context context(net::ssl::context::tls_client);
    context.set_verify_mode(net::ssl::verify_none);
    net::ssl::stream<tcp::socket> stream(io, context);
    // The name travels in the ClientHello, so it has to be set before the handshake.
    if (name) SSL_set_tlsext_host_name(stream.native_handle(), name->c_str());
    stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(net::ssl::stream_base::client);
    // The Host header is the same in both requests and differs from the SNI, so a name in the
    // answer can only have come from TLS.
    const std::string request = "GET / HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n";
    net::write(stream, net::buffer(request));
    std::string received;
    boost::system::error_code error;
    // Reads until the server closes. The end of the stream is reported as an error, which is
    // caught here because the overload without it would throw.
    net::read(stream, net::dynamic_buffer(received), error);
    const std::size_t body = received.find("\r\n\r\n");
    return body == std::string::npos ? received : received.substr(body + 4);
}

TEST(ServerName, ReachesTheView) {
    testing::TemporaryFolder folder;
    const testing::CaFiles files = testing::WriteCa(folder);
    TlsSettings settings;
    settings.minting = CertificateFiles{files.certificate, files.key};
    settings.threads = 2;
    host::Result<std::unique_ptr<TlsContext>> made = TlsContext::Make(settings);
    ASSERT_TRUE(made.Ok()) << made.Error();
    const std::unique_ptr<TlsContext> tls = std::move(made.Value());
    const NameResponder responder;
    HttpServer server(responder, {}, 2);
    // Port 0 lets the system choose a free port, which listening.bound then tells.
    const auto listening = server.Listen(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0), {}, tls.get());
    ASSERT_EQ(listening.error, "");
    std::thread thread([&server] { server.Run(); });
    EXPECT_EQ(Fetch(listening.bound.port(), "blocked.example"), "https sni=blocked.example\n");
    EXPECT_EQ(Fetch(listening.bound.port(), std::nullopt), "https sni=\n");
    std::promise<void> stopped;
    // The callback marks the end of the stop; the thread must be joined before it is destroyed, or
    // the program terminates.
    server.Stop([&stopped] { stopped.set_value(); });
    stopped.get_future().wait();
    thread.join();
}

} // namespace
} // namespace blockpage::server::tls
