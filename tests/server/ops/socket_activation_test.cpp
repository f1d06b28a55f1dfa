// The sockets systemd hands over: which variables make them this process's, and what is refused, on descriptors
// the test places itself (from 200 on, clear of the test program's own).
#include "server/ops/socket_activation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace blockpage::ops {
namespace {

// Runs ActivatedSocketsFrom on made-up variables and descriptors: the process id, count and names
// as text, then the process id to compare with and the first descriptor to look at. Variables that
// are not for this process give neither sockets nor an error, while those that are for it but do
// not fit give an error and no sockets. Placed and ListeningSocket put real descriptors at known
// numbers, so the results can be compared exactly.
constexpr long kPid = 4242;

TEST(SocketActivationTest, VariablesForAnotherProcessOrNoneMeanNoSockets) {
    struct Case {
        const char* pid;
        const char* fds;
    };
    // The process id compared with is 4242, so "4241" belongs to another process and "x" to none.
    // A matching id with no count, or a count of 0, is no error either.
    const std::vector<Case> cases = {{nullptr, nullptr}, {nullptr, "1"},    {"4241", "1"},
                                     {"x", "1"},         {"4242", nullptr}, {"4242", "0"}};
    for (const Case& c : cases) {
        const Activation activation = ActivatedSocketsFrom(c.pid, c.fds, nullptr, kPid, 200);
        EXPECT_TRUE(activation.sockets.empty());
        EXPECT_EQ(activation.error, "");
    }
}

TEST(SocketActivationTest, ACountOrNamesThatDoNotFitAreRefused) {
    struct Case {
        const char* fds;
        const char* names;
        std::string says;
    };
    // 257 is the first count over the limit, and the 20-digit one does not fit in 64 bits, so it
    // must be refused and not wrap round to a small number. When names are given, there must be as
    // many as there are sockets.
    const std::vector<Case> cases = {
        {"-1", nullptr, "LISTEN_FDS '-1': expected a number of sockets 0-256"},
        {"1x", nullptr, "LISTEN_FDS '1x': expected a number of sockets 0-256"},
        {"257", nullptr, "LISTEN_FDS '257': expected a number of sockets 0-256"},
        {"99999999999999999999", nullptr, "LISTEN_FDS '99999999999999999999': expected a number of sockets 0-256"},
        {"2", "http", "LISTEN_FDNAMES names 1 sockets, LISTEN_FDS 2"},
        {"1", "http:https", "LISTEN_FDNAMES names 2 sockets, LISTEN_FDS 1"},
    };
    for (const Case& c : cases) {
        // This test places nothing at 200, yet the errors are about the variables: they are judged
        // before the descriptors.
        const Activation activation = ActivatedSocketsFrom("4242", c.fds, c.names, kPid, 200);
        EXPECT_TRUE(activation.sockets.empty());
        EXPECT_EQ(activation.error, c.says);
    }
}

#if !defined(_WIN32)
// A descriptor placed at fd, closed at the end.
class Placed {
public:
    // Takes over made: dup2 copies it to fd, replacing whatever was open there, and the first
    // number is closed. The two must differ, or that close would shut the placed descriptor. The
    // copy starts without FD_CLOEXEC, so finding the flag set later shows that the activation code
    // set it.
    Placed(int made, int fd) : fd_(fd) {
        EXPECT_GE(made, 0);
        EXPECT_EQ(::dup2(made, fd), fd);
        ::close(made);
    }
    ~Placed() { ::close(fd_); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;

private:
    int fd_;
};

// The port stays 0 from the zeroed address, so the system picks a free one and tests do not
// collide. The caller owns the descriptor returned.
int ListeningSocket(int family) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    address.ss_family = static_cast<sa_family_t>(family);
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr = in6addr_loopback;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

TEST(SocketActivationTest, ListeningSocketsAreTakenWithTheirNames) {
    // The descriptors must follow one another, as the call gets just the first number and a count:
    // 200 and 2 mean 200 and 201.
    Placed v4(ListeningSocket(AF_INET), 200);
    Placed v6(ListeningSocket(AF_INET6), 201);
    const Activation activation = ActivatedSocketsFrom("4242", "2", "http:https", kPid, 200);
    ASSERT_EQ(activation.error, "");
    ASSERT_EQ(activation.sockets.size(), 2u);
    EXPECT_EQ(activation.sockets[0].fd, 200);
    EXPECT_EQ(activation.sockets[0].name, "http");
    EXPECT_EQ(activation.sockets[1].name, "https");
    // Not passed on to a program the server would start.
    EXPECT_EQ(::fcntl(200, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The same descriptor is accepted a second time. Without a list of names it is called
    // "unknown", and a count of 1 leaves 201 out.
    const Activation unnamed = ActivatedSocketsFrom("4242", "1", nullptr, kPid, 200);
    ASSERT_EQ(unnamed.sockets.size(), 1u);
    EXPECT_EQ(unnamed.sockets[0].name, "unknown");
}

TEST(SocketActivationTest, DescriptorsThatAreNoListeningTcpSocketsAreRefused) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    Placed file(::open("/dev/null", O_RDONLY), 211);
    Placed folder(::open("/", O_RDONLY | O_DIRECTORY), 212);
    Placed pipe(pipeEnds[0], 213);
    // Neither this socket nor the AF_UNIX one at 216 listens, yet their errors name the type and
    // the family, so listening is checked after both.
    Placed datagram(::socket(AF_INET, SOCK_DGRAM, 0), 214);
    Placed unlistened(::socket(AF_INET, SOCK_STREAM, 0), 215);
    Placed local(::socket(AF_UNIX, SOCK_STREAM, 0), 216);
    ::close(218);
    struct Case {
        int fd;
        std::string says;
    };
    const std::vector<Case> cases = {
        {211, "is a device, not a socket"},
        {212, "is a folder, not a socket"},
        {213, "is a pipe, not a socket"},
        {214, "is not a stream socket"},
        {215, "is a socket that does not listen"},
        {216, "is not an IPv4 or IPv6 socket"},
        {218, "is not open"},
    };
    for (const Case& c : cases) {
        // With a count of 1 and c.fd as the first descriptor, one descriptor is judged per call.
        const Activation activation = ActivatedSocketsFrom("4242", "1", "bad", kPid, c.fd);
        EXPECT_TRUE(activation.sockets.empty());
        EXPECT_EQ(activation.error, "LISTEN_FDS: descriptor " + std::to_string(c.fd) + " ('bad') " + c.says);
    }
    // A good socket, then a bad one: the hand-over as a whole is refused.
    Placed good(ListeningSocket(AF_INET), 220);
    Placed bad(::open("/dev/null", O_RDONLY), 221);
    // 220 passes and 221 does not. The error names the one that failed, and the good socket is not
    // returned.
    const Activation mixed = ActivatedSocketsFrom("4242", "2", "http:x", kPid, 220);
    EXPECT_TRUE(mixed.sockets.empty());
    EXPECT_EQ(mixed.error, "LISTEN_FDS: descriptor 221 ('x') is a device, not a socket");
}
#endif

} // namespace
} // namespace blockpage::ops
