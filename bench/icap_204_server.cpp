// The baseline of the pass check's bench row: the server's ICAP front end with a responder that lets every
// request through (204) and checks nothing, on the same threads, limits and sessions as blockpage serve's.
//
//   blockpage_icap_204_server THREADS
// Prints "listening on icap://127.0.0.1:PORT/" and serves until SIGTERM or SIGINT.
#include "server/http/http_server.h"
#include "server/icap/icap_service.h"

#include <boost/asio/ip/address.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

namespace server = blockpage::server;

class LetThrough final : public server::Responder {
public:
    void Respond(const server::RequestView&, server::Answer& answer) const override {
        server::SetTextAnswer(answer, 204, "");
        answer.kind = "pass";
        answer.unmodified = true;
    }
    bool HasRoute(std::string_view name) const override { return !name.empty(); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: blockpage_icap_204_server THREADS\n");
        return 2;
    }
    const unsigned threads = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const LetThrough responder;
    server::HttpServer http(responder, {}, threads == 0 ? 1 : threads);
    const server::icap::IcapService icap(responder, {});
    const auto listening = http.Listen({boost::asio::ip::make_address("127.0.0.1"), 0}, icap.Sessions());
    if (!listening.error.empty()) {
        std::fprintf(stderr, "%s\n", listening.error.c_str());
        return 1;
    }
    std::printf("listening on icap://127.0.0.1:%u/\n", static_cast<unsigned>(listening.bound.port()));
    std::fflush(stdout);
    std::thread runner([&http] { http.Run(); });
    int received = 0;
    sigwait(&signals, &received);
    std::promise<void> stopped;
    http.Stop([&stopped] { stopped.set_value(); });
    stopped.get_future().wait();
    runner.join();
    return 0;
}
