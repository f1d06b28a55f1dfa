// The access log's buffers and writer: nothing lost at a clean stop, lines dropped and counted (and said once)
// when the output cannot take them, reopening, and a stop that a stuck output cannot hold up.
#include "server/ops/log_sink.h"

#include "support/file_text.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blockpage::server {
namespace {

namespace fs = std::filesystem;
using blockpage::test::ReadFile;

// What the sink said, one entry per line.
struct Said {
    std::mutex mutex;
    std::vector<std::string> lines;

    LogSink::Report Report() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::size_t Count(std::string_view part) {
        std::lock_guard lock(mutex);
        std::size_t count = 0;
        for (const std::string& line : lines)
            count += line.find(part) != std::string::npos;
        return count;
    }
};

class LogSinkTest : public ::testing::Test {
protected:
    static void AddLine(ThreadLog& log, const std::string& line) {
        log.Add([&](std::string& out) { out.append(line).push_back('\n'); });
    }

    const blockpage::test::ScratchFolder scratch_{"blockpage-log-sink"};
    const fs::path folder_ = scratch_.Path();
};

TEST_F(LogSinkTest, EveryLineOfEveryThreadIsWrittenByACleanStop) {
    constexpr std::size_t kThreads = 4, kLines = 5000;
    Said said;
    const fs::path file = folder_ / "access.log";
    {
        LogSink sink(kThreads, said.Report());
        ASSERT_EQ(sink.OpenFile(file), std::nullopt);
        sink.Start();
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = 0; i < kLines; ++i) {
                    AddLine(sink.Thread(t), std::to_string(t) + " " + std::to_string(i));
                    if (i % 1000 == 0) sink.Flush();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        sink.Stop(std::chrono::seconds(30));
        EXPECT_EQ(sink.Dropped(), 0u);
    }
    // Each thread's lines in its own order.
    std::istringstream lines(ReadFile(file));
    std::vector<std::size_t> next(kThreads, 0);
    std::size_t t = 0, i = 0, count = 0;
    while (lines >> t >> i) {
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_TRUE(said.lines.empty());
}

TEST_F(LogSinkTest, FlushAndWaitWritesWhatWasAdded) {
    Said said;
    const fs::path file = folder_ / "access.log";
    LogSink sink(2, said.Report());
    ASSERT_EQ(sink.OpenFile(file), std::nullopt);
    EXPECT_FALSE(sink.FlushAndWait(std::chrono::milliseconds(10))) << "not started";
    sink.Start();
    AddLine(sink.Thread(1), "one");
    EXPECT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    EXPECT_EQ(ReadFile(file), "one\n");
    sink.Stop(std::chrono::seconds(30));
}

TEST_F(LogSinkTest, AFullBufferDropsAndCountsAndSaysSoOnce) {
    Said said;
    const fs::path file = folder_ / "access.log";
    LogSinkLimits limits;
    limits.bufferBytes = 100;
    limits.wakeBytes = 1000; // never: the writer is held back until asked
    LogSink sink(1, said.Report(), limits);
    ASSERT_EQ(sink.OpenFile(file), std::nullopt);
    for (int i = 0; i < 50; ++i)
        AddLine(sink.Thread(0), std::string(9, 'x')); // 10 bytes a line: 10 kept, 40 dropped
    sink.Start();
    ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    EXPECT_EQ(sink.Dropped(), 40u);
    EXPECT_EQ(ReadFile(file).size(), 100u);
    for (int i = 0; i < 50; ++i)
        AddLine(sink.Thread(0), std::string(9, 'y'));
    ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    EXPECT_EQ(sink.Dropped(), 80u);
    EXPECT_EQ(said.Count("cannot keep up"), 1u);
    // A round without drops ends the trouble, and says so with the count.
    ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    EXPECT_EQ(said.Count("again; 80 lines dropped"), 1u);
    sink.Stop(std::chrono::seconds(30));
}

TEST_F(LogSinkTest, ReopenStartsANewFileAtThePath) {
    Said said;
    const fs::path file = folder_ / "access.log";
    LogSink sink(1, said.Report());
    ASSERT_EQ(sink.OpenFile(file), std::nullopt);
    sink.Start();
    AddLine(sink.Thread(0), "before");
    ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    fs::rename(file, folder_ / "access.log.1"); // as logrotate does
    AddLine(sink.Thread(0), "still old");       // buffered before the reopen: goes to the old file
    sink.Reopen();
    ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    AddLine(sink.Thread(0), "after");
    sink.Stop(std::chrono::seconds(30));
    EXPECT_EQ(ReadFile(folder_ / "access.log.1"), "before\nstill old\n");
    EXPECT_EQ(ReadFile(file), "after\n");
    EXPECT_TRUE(said.lines.empty());
}

TEST_F(LogSinkTest, AFileThatCannotBeOpenedIsNamedAtStartAndKeptOnReopen) {
    Said said;
    LogSink sink(1, said.Report());
    EXPECT_NE(sink.OpenFile(folder_ / "missing" / "access.log"), std::nullopt);
    const fs::path file = folder_ / "logs" / "access.log";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(sink.OpenFile(file), std::nullopt);
    sink.Start();
    fs::rename(file, folder_ / "access.log.1");
    fs::remove(file.parent_path());
    for (int i = 0; i < 3; ++i) {
        sink.Reopen();
        AddLine(sink.Thread(0), "kept " + std::to_string(i));
        ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    }
    sink.Stop(std::chrono::seconds(30));
    EXPECT_EQ(ReadFile(folder_ / "access.log.1"), "kept 0\nkept 1\nkept 2\n");
    EXPECT_EQ(said.Count("cannot be opened again"), 3u);
}

#if !defined(_WIN32)
// A full disk: every write fails; the lines are counted, the trouble said once, and the stop is not held up.
TEST_F(LogSinkTest, AFullDiskDropsLinesAndSaysSoOnce) {
    Said said;
    LogSink sink(2, said.Report());
    ASSERT_EQ(sink.OpenFile("/dev/full"), std::nullopt);
    sink.Start();
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 10; ++i)
            AddLine(sink.Thread(i % 2), "line");
        ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    }
    sink.Stop(std::chrono::seconds(30));
    EXPECT_EQ(sink.Dropped(), 50u);
    EXPECT_EQ(said.Count("cannot be written to /dev/full (No space left on device)"), 1u);
}

// A FIFO that nothing reads yet would hold the start in its open: it is named at once; with a reader it is the log.
TEST_F(LogSinkTest, AFifoThatNothingReadsIsNamedAtStart) {
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Said said;
    LogSink sink(1, said.Report());
    auto opened = std::async(std::launch::async, [&] { return sink.OpenFile(fifo); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // lets the open finish
        opened.wait();
        ::close(unblock);
        FAIL() << "opening a FIFO without a reader waited for one";
    }
    EXPECT_NE(opened.get(), std::nullopt);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(sink.OpenFile(fifo), std::nullopt);
    sink.Start();
    AddLine(sink.Thread(0), "read");
    ASSERT_TRUE(sink.FlushAndWait(std::chrono::seconds(30)));
    sink.Stop(std::chrono::seconds(30));
    char text[16] = {};
    EXPECT_EQ(::read(reader, text, sizeof text), 5);
    EXPECT_EQ(std::string(text), "read\n");
    ::close(reader);
}

// A reader that never reads: the writer is stuck in its write, the threads' lines are dropped instead of
// waited for, and the stop returns after its limit, counting what was left.
TEST_F(LogSinkTest, AStuckReaderCostsLinesNotTheStop) {
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // opened, never read
    ASSERT_GE(reader, 0);
    // The writer left behind may still say something after the test: what it says to lives as long as it does.
    const auto said = std::make_shared<Said>();
    LogSinkLimits limits;
    limits.bufferBytes = 256 * 1024;
    limits.wakeBytes = 16 * 1024;
    std::uint64_t dropped = 0;
    {
        LogSink sink(
            1, [said](const std::string& line) { said->Report()(line); }, limits);
        ASSERT_EQ(sink.OpenFile(fifo), std::nullopt);
        sink.Start();
        const std::string line(99, 'z');
        for (int i = 0; i < 20000; ++i) // 2 MB: far past the pipe's room and the buffer's
            AddLine(sink.Thread(0), line);
        sink.Stop(std::chrono::milliseconds(300));
        dropped = sink.Dropped();
    }
    EXPECT_GT(dropped, 10000u);
    EXPECT_EQ(said->Count("within 300 ms of the stop"), 1u);
    ::close(reader); // the writer's write fails now, and it ends
}
#endif

} // namespace
} // namespace blockpage::server
