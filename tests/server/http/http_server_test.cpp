// The HTTP front end with a fake responder that answers each request with its method and target: what reaches
// the responder and what the front end refuses itself, keep-alive, pipelined answers in order, HEAD, the time a
// client has for its headers, and a stop that closes idle connections and ends Run.
#include "server/http/http_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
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

// Its tests read two things from it: a body that names the method and target it was given, so a
// wrong or reordered request shows in the answer, and a count of its calls, so a request the front
// end refused by itself shows as a missing call. It must outlive the server that refers to it, so
// each test declares it first.
class EchoResponder final : public server::Responder {
public:
    void Respond(const server::RequestView& request, server::Answer& answer) const override {
        calls_.fetch_add(1);
        // SetTextAnswer ends the text with a line feed: GET for /a is expected as "GET /a\n",
        // seven bytes.
        server::SetTextAnswer(answer, 200, std::string(request.method) + " " + std::string(request.target));
        answer.kind = "echo";
    }
    int Calls() const noexcept { return calls_.load(); }

private:
    // Mutable because Respond is const, and atomic because Respond runs on the server's side while
    // the test thread reads the count.
    mutable std::atomic<int> calls_{0};
};

// A server on a free loopback port, run on a thread of its own until the test ends.
class RunningServer {
public:
    // Listening comes before the thread starts, so once the constructor is done the port is known
    // and a client can connect at once, even if Run has not begun yet. The limits are passed by
    // value, so a test can change its own copy first.
    explicit RunningServer(const server::Responder& responder, server::ServerLimits limits = Quiet())
        : server_(responder, limits, 2) {
        // Port 0 lets the system choose a free port; the number really bound is read back from the
        // result, which keeps tests run side by side from colliding.
        const auto listening = server_.Listen(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        EXPECT_EQ(listening.error, "");
        port_ = listening.bound.port();
        thread_ = std::thread([this] { server_.Run(); });
    }
    // After an explicit Stop the thread is already joined, so the server is not stopped twice.
    // Without this call a test that never stops the server would destroy a joinable std::thread,
    // which ends the process.
    ~RunningServer() {
        if (thread_.joinable()) Stop();
    }

    unsigned short Port() const noexcept { return port_; }

    // Stops and waits until Run has returned.
    void Stop() {
        std::promise<void> stopped;
        // The callback refers to the local promise, so this function has to wait for it before
        // returning. The join after the wait is what guarantees that Run has returned.
        server_.Stop([&stopped] { stopped.set_value(); });
        stopped.get_future().wait();
        thread_.join();
    }

    // The default limits; no access log, since the front end is given none.
    static server::ServerLimits Quiet() { return {}; }

private:
    server::HttpServer server_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// A blocking client: its calls return when the bytes are written or the connection ends, so its
// io_context is never run. It has no time limit, so a server that leaves a connection open hangs
// the test instead of failing an expectation.
class Client {
public:
    explicit Client(unsigned short port) : socket_(context_) {
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    void Send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
    // Closes the sending side and reads until the server closes the connection.
    std::string Finish() {
        // Only the sending side is closed: the server sees the end of the requests, while the
        // answers still on their way can be read.
        socket_.shutdown(tcp::socket::shutdown_send);
        return ReadToEnd();
    }
    std::string ReadToEnd() {
        std::string received;
        boost::system::error_code error;
        // With an error argument the read does not throw. The end of the stream is the normal way
        // out here, and after any other error the bytes received so far are still returned.
        net::read(socket_, net::dynamic_buffer(received), error);
        return received;
    }

private:
    // Declared before the socket, which is built on it and has to be destroyed first.
    net::io_context context_;
    tcp::socket socket_;
};

// Every line in fields must bring its own line end, since only the blank line that closes the
// header is added here. With empty fields, Get("/a", "") gives "GET /a HTTP/1.1\r\n\r\n", a
// request without Host.
std::string Get(const std::string& target, const std::string& fields = "Host: a\r\n", const char* version = "1.1",
                const char* method = "GET") {
    return std::string(method) + " " + target + " HTTP/" + version + "\r\n" + fields + "\r\n";
}

// The status lines and bodies of the answers in received, in order; the answer at headAt is to a HEAD request
// (a header without its body).
struct Reply {
    std::string statusLine;
    std::string head;
    std::string body;
};
// Works on its own copy and cuts one answer after another off the front. headAt counts from zero;
// its default, npos, equals no index, so every answer is then taken to have its body.
std::vector<Reply> Replies(std::string received, std::size_t headAt = std::string::npos) {
    std::vector<Reply> replies;
    while (!received.empty()) {
        const std::size_t end = received.find("\r\n\r\n");
        // An incomplete header at the end is dropped, so a cut-off answer shows as one reply too
        // few.
        if (end == std::string::npos) break;
        Reply reply;
        reply.head = received.substr(0, end + 4);
        reply.statusLine = received.substr(0, received.find("\r\n"));
        const std::size_t length = reply.head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end after the
        // digits. A header without the field counts as having no body.
        const std::size_t size = length == std::string::npos ? 0 : std::stoul(reply.head.substr(length + 16));
        // The HEAD answer for /2 announces 8 bytes, "HEAD /2\n", but sends none. Without the
        // headAt check the "HTTP/1.1" of the next answer would be taken as its body and the rest
        // would no longer parse. A body that was cut short comes out shorter than announced, since
        // substr stops at the end.
        reply.body = replies.size() == headAt ? std::string() : received.substr(end + 4, size);
        received.erase(0, end + 4 + reply.body.size());
        replies.push_back(std::move(reply));
    }
    return replies;
}

// Each case gets a fresh responder and server, so the call count belongs to that case alone.
TEST(HttpServer, WhatReachesTheResponderAndWhatTheFrontEndRefuses) {
    struct Case {
        const char* what;
        std::string request;
        std::vector<std::string> answers; // status line, then body, of each answer in order
        int calls;                        // requests the responder saw
        std::size_t headAt = std::string::npos;
    };
    const std::string big(70000, 'a');
    // In the pipelined case the PUT is refused without a call, so four requests give four answers
    // but three calls, and headAt is 1 for the second answer. Where the connection closes after
    // the first answer, the second request gets neither an answer nor a call. A target that is too
    // long does not end the connection: the request after it is still answered.
    const Case cases[] = {
        {"one request", Get("/x?y=1"), {"HTTP/1.1 200 OK", "GET /x?y=1\n"}, 1},
        {"keep-alive", Get("/a") + Get("/b"), {"HTTP/1.1 200 OK", "GET /a\n", "HTTP/1.1 200 OK", "GET /b\n"}, 2},
        {"pipelined, in order",
         Get("/1") + Get("/2", "Host: a\r\n", "1.1", "HEAD") + Get("/3", "Host: a\r\n", "1.1", "PUT") + Get("/4"),
         {"HTTP/1.1 200 OK", "GET /1\n", "HTTP/1.1 200 OK", "", "HTTP/1.1 405 Method Not Allowed",
          "method not allowed: GET and HEAD only\n", "HTTP/1.1 200 OK", "GET /4\n"},
         3,
         1},
        {"Connection: close ends it",
         Get("/a", "Host: a\r\nConnection: close\r\n") + Get("/b"),
         {"HTTP/1.1 200 OK", "GET /a\n"},
         1},
        {"HTTP/1.0 closes", Get("/a", "", "1.0") + Get("/b", "", "1.0"), {"HTTP/1.0 200 OK", "GET /a\n"}, 1},
        {"HTTP/1.0 keep-alive",
         Get("/a", "Connection: keep-alive\r\n", "1.0") + Get("/b", "", "1.0"),
         {"HTTP/1.0 200 OK", "GET /a\n", "HTTP/1.0 200 OK", "GET /b\n"},
         2},
        {"no Host", Get("/a", ""), {"HTTP/1.1 400 Bad Request", "bad request: no Host field\n"}, 0},
        {"two Hosts",
         Get("/a", "Host: a\r\nHost: b\r\n"),
         {"HTTP/1.1 400 Bad Request", "bad request: more than one Host field\n"},
         0},
        {"POST",
         Get("/a", "Host: a\r\nContent-Length: 2\r\n", "1.1", "POST") + "ab",
         {"HTTP/1.1 405 Method Not Allowed", "method not allowed: GET and HEAD only\n"},
         0},
        {"target too long, then more",
         Get("/" + big) + Get("/after"),
         {"HTTP/1.1 414 URI Too Long", "request target too long\n", "HTTP/1.1 200 OK", "GET /after\n"},
         1},
        {"fields too large",
         Get("/a", "Host: a\r\nX-Big: " + std::string(20000, 'b') + "\r\n"),
         {"HTTP/1.1 431 Request Header Fields Too Large", "header fields too large\n"},
         0},
        {"body too large",
         Get("/a", "Host: a\r\nContent-Length: 100000\r\n") + std::string(100000, 'c'),
         {"HTTP/1.1 413 Payload Too Large", "request body too large\n"},
         0},
        {"a body is read and dropped",
         Get("/a", "Host: a\r\nContent-Length: 3\r\n") + "abc" + Get("/b"),
         {"HTTP/1.1 200 OK", "GET /a\n", "HTTP/1.1 200 OK", "GET /b\n"},
         2},
        {"malformed", "GET /a HTTP/1.1 x\r\n\r\n", {"HTTP/1.1 400 Bad Request", "bad request\n"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EchoResponder responder;
        RunningServer running(responder);
        Client client(running.Port());
        client.Send(c.request);
        const std::vector<Reply> replies = Replies(client.Finish(), c.headAt);
        // Each reply stands for two entries, its status line at 2 * i and its body at 2 * i + 1. A
        // wrong count ends the test here, before the loop could read past the expected answers.
        ASSERT_EQ(replies.size() * 2, c.answers.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].statusLine, c.answers[2 * i]);
            EXPECT_EQ(replies[i].body, c.answers[2 * i + 1]);
        }
        EXPECT_EQ(responder.Calls(), c.calls);
    }
}

TEST(HttpServer, HeadAnswersTheLengthOfTheBodyItLeavesOut) {
    const EchoResponder responder;
    RunningServer running(responder);
    Client client(running.Port());
    client.Send(Get("/page", "Host: a\r\n", "1.1", "HEAD"));
    const std::string received = client.Finish();
    EXPECT_NE(received.find("\r\nContent-Length: 11\r\n"), std::string::npos) << received; // "HEAD /page\n"
    // Nothing may follow the blank line: the whole of what was received is the header.
    EXPECT_EQ(received.size(), received.find("\r\n\r\n") + 4) << received;
}

TEST(HttpServer, AClientSlowWithItsHeadersIsCutOff) {
    const EchoResponder responder;
    server::ServerLimits limits = RunningServer::Quiet();
    // Shortened so that the test waits about a second for the cut-off.
    limits.headerTimeout = std::chrono::seconds(1);
    RunningServer running(responder, limits);
    Client client(running.Port());
    client.Send("GET /a HTTP/1.1\r\nHost: a\r\n"); // never ends its headers
    // ReadToEnd and not Finish: the sending side stays open, so it is the time limit that ends the
    // connection and not the end of the client's input.
    EXPECT_EQ(client.ReadToEnd(), "");             // closed by the server, no answer
    EXPECT_EQ(responder.Calls(), 0);
}

TEST(HttpServer, StopClosesIdleConnectionsAndEndsRun) {
    const EchoResponder responder;
    RunningServer running(responder);
    Client idle(running.Port());
    Client answered(running.Port());
    answered.Send(Get("/a"));
    running.Stop();
    // This read returns only when the connection has ended, so it also shows that the stop closed
    // a connection on which nothing was ever sent.
    EXPECT_EQ(idle.ReadToEnd(), "");
    const std::vector<Reply> replies = Replies(answered.ReadToEnd());
    // Answered before the stop, or closed unanswered by it: never left open.
    EXPECT_LE(replies.size(), 1u);
}

// Answers with what the view holds of the fields the routes read: Origin, Sec-Fetch-Site, the cookies, the form.
class ViewResponder final : public server::Responder {
public:
    // Writes each field as name=value so that an absent one shows as empty, and each cookie as
    // name:value with a comma after it, in the order the view holds them.
    void Respond(const server::RequestView& request, server::Answer& answer) const override {
        std::string text = std::string(request.method) + " origin=" + std::string(request.origin) +
                           " site=" + std::string(request.secFetchSite) + " sni=" + std::string(request.serverName) +
                           " cookies=";
        for (std::size_t i = 0; i < request.cookies.size(); ++i)
            text += std::string(request.cookies[i].name) + ":" + std::string(request.cookies[i].value) + ",";
        // The size is followed by at most the first 20 bytes, which keeps the expected text short
        // for a form of 8192 bytes; "k=v&x=1" gives "form=7:k=v&x=1".
        text += " form=" + std::to_string(request.formBody.size()) + ":" + std::string(request.formBody.substr(0, 20));
        server::SetTextAnswer(answer, 200, text);
    }
};

// Content-Length is computed from body, so the two agree. Lines passed in more must end with their
// own line end, as the blank line follows directly.
std::string Post(const std::string& type, const std::string& body, const std::string& more = "") {
    return "POST /.blockpage/form HTTP/1.1\r\nHost: a\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + more + "\r\n" + body;
}

TEST(HttpServer, TheFieldsAndTheFormTheRoutesRead) {
    struct Case {
        const char* what;
        std::string request;
        std::string statusLine;
        std::string body;
    };
    // The longest form that is accepted and, below, one byte more: the two sides of the limit.
    const std::string form8k(server::kFormBodyLimit, 'f');
    const std::string tooLong(server::kFormBodyLimit + 1, 'f');
    const std::string kForm = "application/x-www-form-urlencoded";
    // The cookies of the first case show that spaces around name and value are dropped, an empty
    // value is kept, and a second Cookie field adds to the first. In the chunked form that is too
    // long, the sizes are hexadecimal: 1000 and 1001 are 4096 and 4097 bytes, each within the
    // limit but 8193 together, one over it, with no Content-Length to announce it.
    const Case cases[] = {
        {"a GET's fields",
         Get("/a", "Host: a\r\nOrigin: https://a.test\r\nSec-Fetch-Site: same-origin\r\n"
                   "Cookie: a=1; b = two ;c=\r\nCookie: d=4\r\n"),
         "HTTP/1.1 200 OK", "GET origin=https://a.test site=same-origin sni= cookies=a:1,b:two,c:,d:4, form=0:\n"},
        {"a form", Post(kForm, "k=v&x=1"), "HTTP/1.1 200 OK", "POST origin= site= sni= cookies= form=7:k=v&x=1\n"},
        {"a form with its charset, the type in capitals",
         Post("Application/X-WWW-Form-URLEncoded; charset=UTF-8", "k=v"), "HTTP/1.1 200 OK",
         "POST origin= site= sni= cookies= form=3:k=v\n"},
        {"an empty form", Post(kForm, ""), "HTTP/1.1 200 OK", "POST origin= site= sni= cookies= form=0:\n"},
        {"a form of the most bytes", Post(kForm, form8k), "HTTP/1.1 200 OK",
         "POST origin= site= sni= cookies= form=8192:ffffffffffffffffffff\n"},
        {"a chunked form",
         "POST /f HTTP/1.1\r\nHost: a\r\nContent-Type: " + kForm +
             "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nk=v\r\n2\r\n&y\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK", "POST origin= site= sni= cookies= form=5:k=v&y\n"},
        {"a form too long", Post(kForm, tooLong), "HTTP/1.1 413 Payload Too Large", "request body too large\n"},
        {"a chunked form too long",
         "POST /f HTTP/1.1\r\nHost: a\r\nContent-Type: " + kForm + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
             "1000\r\n" + std::string(4096, 'f') + "\r\n1001\r\n" + std::string(4097, 'f') + "\r\n0\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", "request body too large\n"},
        {"another type of POST", Post("text/plain", "k=v"), "HTTP/1.1 405 Method Not Allowed",
         "method not allowed: GET and HEAD only\n"},
        {"a type that only starts as a form's", Post(kForm + "x", "k=v"), "HTTP/1.1 405 Method Not Allowed",
         "method not allowed: GET and HEAD only\n"},
        {"a form PUT", "PUT /f HTTP/1.1\r\nHost: a\r\nContent-Type: " + kForm + "\r\nContent-Length: 1\r\n\r\nk",
         "HTTP/1.1 405 Method Not Allowed", "method not allowed: GET and HEAD only\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewResponder responder;
        RunningServer running(responder);
        Client client(running.Port());
        client.Send(c.request);
        const std::vector<Reply> replies = Replies(client.Finish());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].statusLine, c.statusLine);
        EXPECT_EQ(replies[0].body, c.body);
    }
}

// Answers "/later" off the I/O threads, on a thread of its own after a while ("/drop": drops its AnswerLater
// unfinished), everything else at once.
class LaterResponder final : public server::Responder {
public:
    // The threads use members of this object, so they are joined before it goes. They do not lock
    // mutex_ themselves, so joining while holding it does not block them.
    ~LaterResponder() override {
        const std::lock_guard lock(mutex_);
        for (std::thread& thread : threads_)
            thread.join();
    }
    void Respond(const server::RequestView& request, server::Answer& answer) const override {
        if (request.target != "/later" && request.target != "/drop") {
            server::SetTextAnswer(answer, 200, "now " + std::string(request.target));
            return;
        }
        // Read now and captured by value, so the thread does not need the request after Respond
        // has returned.
        const bool drop = request.target == "/drop";
        started_.fetch_add(1);
        // Shared between this call and the thread. This call's copy goes on return, so for "/drop"
        // the AnswerLater ends, without Finish, when the last copy is gone, and the client is then
        // expected to get a 500.
        auto later = std::make_shared<server::AnswerLater>(request.later());
        EXPECT_FALSE(static_cast<bool>(request.later())); // one per request
        const std::lock_guard lock(mutex_);
        // The answer is captured by reference and written after Respond has returned, so it has to
        // stay alive until the thread is done with it. The lock covers the vector, since requests
        // of several connections may add threads at the same time.
        threads_.emplace_back([later, &answer, drop, this] {
            std::this_thread::sleep_for(delay_);
            if (drop) return; // the last owner drops it unfinished
            // The answer is filled before Finish, which hands it on to be sent.
            server::SetTextAnswer(answer, 200, "later");
            later->Finish();
        });
    }
    std::chrono::milliseconds delay_{100};
    // Waits until a handler has begun answering later.
    void WaitForStart() const {
        // Loops until a "/later" or "/drop" request has arrived, so it must be called only after
        // one was sent.
        while (started_.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    mutable std::atomic<int> started_{0};
    mutable std::mutex mutex_;
    mutable std::vector<std::thread> threads_;
};

TEST(HttpServer, AHandlerThatAnswersLater) {
    const LaterResponder responder;
    RunningServer running(responder);
    {
        // In order with what was sent after it on the connection.
        Client client(running.Port());
        // "/b" can be answered at once but has to wait behind "/later", which takes 100 ms. "/c"
        // shows that the connection goes on after the 500 for the dropped answer.
        client.Send(Get("/later") + Get("/b") + Get("/drop") + Get("/c"));
        const std::vector<Reply> replies = Replies(client.Finish());
        ASSERT_EQ(replies.size(), 4u);
        EXPECT_EQ(replies[0].body, "later\n");
        EXPECT_EQ(replies[1].body, "now /b\n");
        EXPECT_EQ(replies[2].statusLine, "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(replies[2].body, "the answer could not be finished\n");
        EXPECT_EQ(replies[3].body, "now /c\n");
    }
    {
        // A client that has gone before its answer is finished: the answer goes nowhere, the server goes on.
        Client gone(running.Port());
        gone.Send(Get("/later"));
    }
    // Longer than the 100 ms of the handler, so its answer is finished for a closed connection
    // before the next client tests the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Client client(running.Port());
    client.Send(Get("/after"));
    const std::vector<Reply> replies = Replies(client.Finish());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "now /after\n");
}

// A stop while a handler is still at work answers the request once it is done, and only then ends Run.
TEST(HttpServer, AStopWaitsForAnAnswerFinishedLater) {
    const LaterResponder responder;
    RunningServer running(responder);
    Client client(running.Port());
    client.Send(Get("/later"));
    // Without this wait the stop could come before the request reached the handler and close the
    // connection unanswered, and the test would fail by chance.
    responder.WaitForStart();
    running.Stop();
    // Run has ended by now, but the answer was sent before that and is still there for the client
    // to read.
    const std::vector<Reply> replies = Replies(client.ReadToEnd());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "later\n");
    // The request was HTTP/1.1 and did not ask for a close, so this field comes from the stop. The
    // line end in front makes the match start at the beginning of a field.
    EXPECT_NE(replies[0].head.find("\r\nConnection: close\r\n"), std::string::npos);
}

} // namespace
