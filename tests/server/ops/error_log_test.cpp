// The server's error log: written as it comes before the start and after the stop, by its writer in between;
// repeats counted per kind; a stream nobody reads costs lines (counted, said once it is read again), never a wait.
#include "server/ops/error_log.h"

#include "support/file_text.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blockpage::server {
namespace {

namespace fs = std::filesystem;
using blockpage::test::ReadFile;

class ErrorLogTest : public ::testing::Test {
protected:
    const blockpage::test::ScratchFolder scratch_{"blockpage-error-log"};
    const fs::path folder_ = scratch_.Path();
};

TEST_F(ErrorLogTest, AtOnceBeforeTheStartByTheWriterWhileServingAtOnceAfterTheStop) {
    const fs::path file = folder_ / "errors";
    ErrorLog log;
    ASSERT_EQ(log.OpenFile(file), std::nullopt);
    log.Write("listening fails");
    EXPECT_EQ(ReadFile(file), "blockpage: listening fails\n");

    log.Start();
    log.Write("a reload failed");
    for (int i = 0; i < 500 && ReadFile(file).find("reload") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int port = 1; port <= 3; ++port)
        log.WriteRepeatable("TLS handshakes failed: x", "TLS handshake from a:" + std::to_string(port) + " failed: x");
    log.Stop(std::chrono::seconds(10)); // writes the count
    log.Write("after the stop");
    EXPECT_EQ(ReadFile(file), "blockpage: listening fails\n"
                              "blockpage: a reload failed\n"
                              "blockpage: TLS handshake from a:1 failed: x\n"
                              "blockpage: TLS handshakes failed: x (2 more in 10 s)\n"
                              "blockpage: after the stop\n");
    EXPECT_EQ(log.Dropped(), 0u);
}

#if !defined(_WIN32)
std::size_t Count(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

constexpr int kLines = 3000; // 300 KB: past a pipe's room and the buffer's

std::string Numbered(int i) {
    return "line " + std::to_string(i) + " " + std::string(90, 'z');
}

// A reader that is slow, then reads again: the lines that found the buffer full are dropped, and the log says
// so, once for each time it fell behind, and once that it keeps up again with the count, in the stream itself.
TEST_F(ErrorLogTest, AStreamReadAgainHearsHowManyLinesWereDropped) {
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ErrorLog log({.bufferBytes = 4096, .wakeBytes = 1});
    ASSERT_EQ(log.OpenFile(fifo), std::nullopt);
    log.Start();
    for (int i = 0; i < kLines; ++i)
        log.Write(Numbered(i)); // never waits, however full the pipe
    const std::regex again("blockpage: the error log keeps up with \\S+ again; (\\d+) lines dropped since the start\n");
    std::string text;
    std::uint64_t said = 0; // the count the last "keeps up" line gave
    const auto settled = [&] {
        std::uint64_t last = 0;
        for (auto line = std::sregex_iterator(text.begin(), text.end(), again); line != std::sregex_iterator(); ++line)
            last = std::stoull((*line)[1].str());
        said = last;
        // Every line read or counted as dropped: a count the writer has not taken yet (lines dropped while it
        // wrote) would otherwise start a second fall behind after a "keeps up" line that seemed the last.
        return last != 0 && last == log.Dropped() &&
               Count(text, "cannot keep up with ") == Count(text, "keeps up with ") &&
               Count(text, "blockpage: line ") + last == static_cast<std::uint64_t>(kLines);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{reader, POLLIN, 0};
        ::poll(&ready, 1, 100);
        char buffer[65536];
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
    log.Stop(std::chrono::seconds(10));
    // The stop wrote what was still buffered (lines that came after the last count, within the pipe's room):
    // read it too, or those lines would seem lost.
    for (;;) {
        char buffer[65536];
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(reader);

    ASSERT_TRUE(settled()) << text.substr(text.size() > 600 ? text.size() - 600 : 0);
    EXPECT_GE(Count(text, "blockpage: the error log cannot keep up with "), 1u);
    EXPECT_EQ(Count(text, "blockpage: line "), kLines - said);
    EXPECT_EQ(text.find("blockpage: " + Numbered(0) + "\n"), 0u); // whole lines, the first first
}

// A reader that never reads: the stop gives up on the writer after its limit, and lines after it are dropped,
// not waited for.
TEST_F(ErrorLogTest, AStreamNobodyReadsCannotHoldUpTheStop) {
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // opened, never read
    ASSERT_GE(reader, 0);
    {
        ErrorLog log({.bufferBytes = 4096, .wakeBytes = 1});
        ASSERT_EQ(log.OpenFile(fifo), std::nullopt);
        log.Start();
        for (int i = 0; i < kLines; ++i) {
            log.Write(Numbered(i));
            // Slow enough that the writer keeps up and so fills the pipe and is stuck in its write.
            if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        log.Stop(std::chrono::milliseconds(300));
        const std::uint64_t dropped = log.Dropped();
        EXPECT_GT(dropped, 0u);
        log.Write("after the stop");
        EXPECT_EQ(log.Dropped(), dropped + 1);
    }
    ::close(reader); // the writer left behind fails its write now, and ends
}
#endif

} // namespace
} // namespace blockpage::server
