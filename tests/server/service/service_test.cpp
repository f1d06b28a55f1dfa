// The service as serve runs it, started in-process: on a free loopback port it serves a page, Reload() applies
// what the configuration gives and reloads the templates, Stop() ends Run() after the requests in flight, and the
// module has no live object left once the service is gone. A listener that cannot be opened is a ServiceError.
#include "../../support/samples.h"
#include "../../support/scratch_folder.h"
#include "server/service/service.h"

#include <blockpage_host/language_table.h>
#include <blockpage_host/text.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace server = blockpage::server;
using tcp = net::ip::tcp;

// One request on a connection of its own; the whole answer, as the server closes it.
std::string Fetch(unsigned short port, const std::string& target) {
    net::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: blocked.test\r\nConnection: close\r\n\r\n";
    net::write(socket, net::buffer(request));
    std::string received;
    boost::system::error_code error;
    net::read(socket, net::dynamic_buffer(received), error);
    return received;
}

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// The configuration serve would give for --listen 127.0.0.1:PORT --quiet over copies of the samples.
server::ServiceConfig Config(const blockpage::test::ScratchFolder& scratch, unsigned short port = 0) {
    server::ServiceConfig config;
    config.endpoints.emplace_back(net::ip::make_address("127.0.0.1"), port);
    config.threads = 2;
    config.accessLog = false;
    config.responder.defaultLanguage = blockpage::host::LanguageTable::Default().FindByFolder("en");
    config.session.module =
        blockpage::host::PathFromUtf8(blockpage::tool::EnvironmentValue("BLOCKPAGE_MODULE").value_or(""));
    config.session.translations = scratch.Path() / "translations";
    config.session.instrumented = false;
    config.templates = scratch.Path() / "templates";
    config.version = "test";
    return config;
}

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(blockpage::test::SamplesFolder().empty()) << "BLOCKPAGE_SAMPLES is not set";
        ASSERT_TRUE(blockpage::tool::EnvironmentValue("BLOCKPAGE_MODULE")) << "BLOCKPAGE_MODULE is not set";
        blockpage::test::CopySamples(scratch_.Path());
    }

    blockpage::test::ScratchFolder scratch_{"service"};
};

TEST_F(Service, ServesReloadsAndStops) {
    server::ServiceConfig config = Config(scratch_);
    std::atomic<int> reconfigured{0};
    config.reconfigure = [&reconfigured, base = config.responder]() -> std::optional<server::ResponderOptions> {
        ++reconfigured;
        server::ResponderOptions next = base;
        next.pageStatus = 451;
        return next;
    };
    blockpage::host::CanUnloadModuleFunction canUnload = nullptr;
    {
        server::Service service(std::move(config));
        canUnload = service.CanUnloadModule();
        ASSERT_EQ(service.Bound().size(), 1u);
        const unsigned short port = service.Bound().front().port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(service.ListeningLines(), "listening on http://127.0.0.1:" + std::to_string(port) + "/\n");
        std::thread running([&service] { service.Run(); });

        const std::string page = Fetch(port, "/anti-phishing?url=http://blocked.test/path");
        EXPECT_EQ(StatusLine(page), "HTTP/1.1 403 Forbidden");
        EXPECT_NE(page.find("blocked.test/path"), std::string::npos) << page.substr(0, 400);
        EXPECT_EQ(StatusLine(Fetch(port, "/livez")), "HTTP/1.1 200 OK");

        // A template changed under the service, then the reload: the configuration's status and the new page.
        const fs::path templateFile = scratch_.Path() / "templates" / "anti_phishing.html";
        ASSERT_TRUE(fs::exists(templateFile));
        std::string text;
        {
            std::ifstream in(templateFile, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::ofstream(templateFile, std::ios::binary | std::ios::trunc) << text << "<!-- RELOADED -->";
        service.Reload();
        std::string reloaded;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            reloaded = Fetch(port, "/anti-phishing?url=http://blocked.test/path");
            if (reloaded.find("<!-- RELOADED -->") != std::string::npos &&
                StatusLine(reloaded).starts_with("HTTP/1.1 451"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(reconfigured.load(), 1);
        EXPECT_TRUE(StatusLine(reloaded).starts_with("HTTP/1.1 451")) << StatusLine(reloaded);
        EXPECT_NE(reloaded.find("<!-- RELOADED -->"), std::string::npos);

        service.Stop();
        running.join(); // Run() returns once the stop has closed every connection
    }
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), 0) << "the module still has live objects after the service is gone";
}

TEST_F(Service, AListenerThatCannotBeOpenedIsAServiceError) {
    net::io_context context;
    tcp::acceptor taken(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = taken.local_endpoint().port();
    try {
        server::Service service(Config(scratch_, port));
        FAIL() << "the service started on a port in use";
    } catch (const server::ServiceError& error) {
        EXPECT_EQ(error.GetCause(), server::ServiceError::Cause::kFailed);
        EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
            << error.what();
    }
}

} // namespace
