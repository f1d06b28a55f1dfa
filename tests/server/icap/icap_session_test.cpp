// An ICAP session with a fake responder: a form posted in place under the blocked host, read after the preview
// with 100 Continue, answered later off the I/O threads, its answer's own fields inside the encapsulated answer;
// and a client gone before such an answer is finished.
#include "server/icap/icap_service.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace server = blockpage::server;
using tcp = net::ip::tcp;

// Service "svc"; an address ending in "/passed" goes on unchanged (a warn page's pass); a form to
// "/.blockpage/form" under any host is answered later, on a thread of its own, with the
// body it was given and a cookie; anything else at once.
class FormResponder final : public server::Responder {
public:
    ~FormResponder() override {
        const std::lock_guard lock(mutex_);
        for (std::thread& thread : threads_)
            thread.join();
    }
    void Respond(const server::RequestView& request, server::Answer& answer) const override {
        if (request.blockedUrl.ends_with("/passed")) {
            server::SetTextAnswer(answer, 204, "");
            answer.unmodified = true;
            return;
        }
        if (request.blockedMethod != "POST" || !TakesForm(request.blockedUrl)) {
            server::SetTextAnswer(answer, 403, "block " + std::string(request.blockedUrl));
            return;
        }
        auto later = std::make_shared<server::AnswerLater>(request.later());
        const std::string body(request.formBody);
        const std::lock_guard lock(mutex_);
        threads_.emplace_back([later, &answer, body] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            server::SetTextAnswer(answer, 200, "form " + body);
            server::AddAnswerField(answer, "Set-Cookie", "pass=1; Path=/");
            later->Finish();
        });
    }
    bool HasRoute(std::string_view name) const override { return name == "svc"; }
    bool TakesForm(std::string_view url) const override {
        return url.size() >= 16 && url.substr(url.size() - 16) == "/.blockpage/form";
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::thread> threads_;
};

class Running {
public:
    explicit Running(const server::Responder& responder) : server_(responder, {}, 2), service_(responder, {}) {
        const auto listening =
            server_.Listen(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0), service_.Sessions());
        EXPECT_EQ(listening.error, "");
        port_ = listening.bound.port();
        thread_ = std::thread([this] { server_.Run(); });
    }
    ~Running() {
        std::promise<void> stopped;
        server_.Stop([&stopped] { stopped.set_value(); });
        stopped.get_future().wait();
        thread_.join();
    }
    unsigned short Port() const noexcept { return port_; }

private:
    server::HttpServer server_;
    server::icap::IcapService service_;
    unsigned short port_ = 0;
    std::thread thread_;
};

std::string Reqmod(const std::string& httpHead) {
    return "REQMOD icap://127.0.0.1/svc ICAP/1.0\r\nHost: 127.0.0.1\r\nPreview: 0\r\nEncapsulated: req-hdr=0, "
           "req-body=" +
           std::to_string(httpHead.size()) + "\r\n\r\n" + httpHead;
}

const std::string kFormHead = "POST http://b.test/.blockpage/form HTTP/1.1\r\nHost: b.test\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n\r\n";

TEST(IcapSession, AFormAfterThePreviewAnsweredLater) {
    const FormResponder responder;
    Running running(responder);
    net::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), running.Port()));
    net::write(socket, net::buffer(Reqmod(kFormHead) + "0\r\n\r\n"));
    std::string received;
    net::read_until(socket, net::dynamic_buffer(received), "\r\n\r\n");
    EXPECT_EQ(received, "ICAP/1.0 100 Continue\r\n\r\n");
    received.clear();
    net::write(socket, net::buffer(std::string("7\r\nk=v&x=1\r\n0\r\n\r\n")));
    socket.shutdown(tcp::socket::shutdown_send);
    boost::system::error_code error;
    net::read(socket, net::dynamic_buffer(received), error);
    EXPECT_EQ(received.rfind("ICAP/1.0 200 OK\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find("\r\nSet-Cookie: pass=1; Path=/\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find("form k=v&x=1\n\r\n0\r\n\r\n"), std::string::npos) << received;
}

// A request the responder lets through gets 204 and nothing encapsulated; the connection serves on.
TEST(IcapSession, ARequestLetThroughIsNoModification) {
    const FormResponder responder;
    Running running(responder);
    net::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), running.Port()));
    const auto head = [](const std::string& url) {
        const std::string http = "GET " + url + " HTTP/1.1\r\nHost: b.test\r\n\r\n";
        return "REQMOD icap://127.0.0.1/svc ICAP/1.0\r\nHost: 127.0.0.1\r\nAllow: 204\r\nEncapsulated: req-hdr=0, "
               "null-body=" +
               std::to_string(http.size()) + "\r\n\r\n" + http;
    };
    net::write(socket, net::buffer(head("http://b.test/passed") + head("http://b.test/other")));
    socket.shutdown(tcp::socket::shutdown_send);
    std::string received;
    boost::system::error_code error;
    net::read(socket, net::dynamic_buffer(received), error);
    const std::string first = received.substr(0, received.find("\r\n\r\n") + 4);
    EXPECT_EQ(first.rfind("ICAP/1.0 204 No Content\r\nISTag: \"", 0), 0u) << received;
    EXPECT_TRUE(first.ends_with("\r\nEncapsulated: null-body=0\r\n\r\n")) << received;
    EXPECT_NE(received.find("ICAP/1.0 200 OK\r\n", first.size()), std::string::npos) << received;
    EXPECT_NE(received.find("block http://b.test/other\n"), std::string::npos) << received;
}

// A blocked form the route does not read: the preview is all, and the block answers at once, as before.
TEST(IcapSession, AFormNoRouteReadsGetsTheBlock) {
    const FormResponder responder;
    Running running(responder);
    net::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), running.Port()));
    const std::string head = "POST http://b.test/login HTTP/1.1\r\nHost: b.test\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
    net::write(socket, net::buffer(Reqmod(head) + "0\r\n\r\n"));
    socket.shutdown(tcp::socket::shutdown_send);
    std::string received;
    boost::system::error_code error;
    net::read(socket, net::dynamic_buffer(received), error);
    EXPECT_EQ(received.rfind("ICAP/1.0 200 OK\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("block http://b.test/login\n"), std::string::npos) << received;
}

// The client goes before the answer is finished: nothing is written to it, and the server stops cleanly once
// the handler is done.
TEST(IcapSession, AClientGoneBeforeTheAnswerIsFinished) {
    const FormResponder responder;
    Running running(responder);
    {
        net::io_context context;
        tcp::socket socket(context);
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), running.Port()));
        net::write(socket, net::buffer(Reqmod(kFormHead) + "3\r\nk=v\r\n0; ieof\r\n\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace
