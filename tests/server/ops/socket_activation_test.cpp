// The sockets systemd hands over: which variables make them this process's (read by libsystemd), and what is
// refused, on descriptors the test places itself (from 200 on, clear of the test program's own; at 3 where the
// variables are read, the test program's own descriptor there put back after).
#include "server/ops/socket_activation.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

#if !defined(_WIN32)
// A descriptor placed at fd, closed at the end.
class Placed {
public:
    // After dup2 both numbers refer to one open file, so closing made leaves the descriptor at fd
    // as the only one, owned by this object. If made is negative, both expectations fail and the
    // test goes on.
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

// The port stays 0, so the kernel picks a free one and the sockets of several tests never compete
// for a port. The caller owns the descriptor returned.
int ListeningSocket(int family) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    address.ss_family = static_cast<sa_family_t>(family);
    // The storage is large enough for either family, but bind is given the size of the family's
    // own structure.
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr = in6addr_loopback;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

TEST(SocketActivationTest, ListeningSocketsAreTakenWithTheirNames) {
    Placed v4(ListeningSocket(AF_INET), 200);
    Placed v6(ListeningSocket(AF_INET6), 201);
    // The names also give the count: name i belongs to descriptor 200 + i, so the two sockets have
    // to be placed side by side.
    const Activation activation = CheckedSockets(200, {"http", "https"});
    ASSERT_EQ(activation.error, "");
    ASSERT_EQ(activation.sockets.size(), 2u);
    EXPECT_EQ(activation.sockets[0].fd, 200);
    EXPECT_EQ(activation.sockets[0].name, "http");
    EXPECT_EQ(activation.sockets[1].fd, 201);
    EXPECT_EQ(activation.sockets[1].name, "https");
}

TEST(SocketActivationTest, DescriptorsThatAreNoListeningTcpSocketsAreRefused) {
    int pipeEnds[2];
    // The read end alone is enough to be recognised as a pipe, so the write end is closed at once
    // and the read end goes to 213.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[1]);
    Placed file(::open("/dev/null", O_RDONLY), 211);
    Placed folder(::open("/", O_RDONLY | O_DIRECTORY), 212);
    Placed pipe(pipeEnds[0], 213);
    Placed datagram(::socket(AF_INET, SOCK_DGRAM, 0), 214);
    Placed unlistened(::socket(AF_INET, SOCK_STREAM, 0), 215);
    Placed local(::socket(AF_UNIX, SOCK_STREAM, 0), 216);
    ::close(218);
    struct Case {
        int fd;
        std::string says;
    };
    // The rows also fix which reason wins. The datagram socket at 214 and the local one at 216 do
    // not listen either, yet they are reported by their type and their family, the more basic
    // mismatch. 218 was closed above, so that it is surely not open.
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
        const Activation activation = CheckedSockets(c.fd, {"bad"});
        EXPECT_TRUE(activation.sockets.empty());
        EXPECT_EQ(activation.error, "LISTEN_FDS: descriptor " + std::to_string(c.fd) + " ('bad') " + c.says);
    }
    // A good socket, then a bad one: the hand-over as a whole is refused.
    Placed good(ListeningSocket(AF_INET), 220);
    Placed bad(::open("/dev/null", O_RDONLY), 221);
    // Descriptor 220 would pass alone. The error names 221, the one that failed, by its own number
    // and name, and the good socket is not returned.
    const Activation mixed = CheckedSockets(220, {"http", "x"});
    EXPECT_TRUE(mixed.sockets.empty());
    EXPECT_EQ(mixed.error, "LISTEN_FDS: descriptor 221 ('x') is a device, not a socket");
    // 256 is the most that is accepted. This test places nothing at 200, so an error about the
    // count shows that the count is checked before the descriptors are.
    const Activation many = CheckedSockets(200, std::vector<std::string>(257, "http"));
    EXPECT_TRUE(many.sockets.empty());
    EXPECT_EQ(many.error, "LISTEN_FDS: 257 sockets, more than 256");
}

// The variables as systemd sets them, for this process or another; the test program's descriptor 3 (if any)
// stands aside while a socket of the test's is there.
class Variables {
public:
    // F_DUPFD_CLOEXEC copies descriptor 3 to the first free number from 100 on, or gives -1 when 3
    // is not open. Descriptor 3 itself stays open until a test puts its socket over it, so this
    // object must be made before that dup2.
    Variables(const std::string& pid, const char* fds, const char* names) : saved_(::fcntl(3, F_DUPFD_CLOEXEC, 100)) {
        ::setenv("LISTEN_PID", pid.c_str(), 1);
        // A null leaves the variable untouched, which here means unset, because the destructor of
        // an earlier object removed it.
        if (fds) ::setenv("LISTEN_FDS", fds, 1);
        if (names) ::setenv("LISTEN_FDNAMES", names, 1);
    }
    ~Variables() {
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
        // dup2 closes the test's socket at 3 as it puts the saved descriptor back. With nothing
        // saved, 3 has to be closed by hand, and where the test placed nothing there the close
        // just fails.
        if (saved_ >= 0) {
            ::dup2(saved_, 3);
            ::close(saved_);
        } else {
            ::close(3);
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

private:
    int saved_;
};

std::string OwnPid() {
    return std::to_string(::getpid());
}

TEST(SocketActivationTest, TheVariablesOfThisProcessAreTakenAndRemoved) {
    Variables variables(OwnPid(), "1", "http");
    // systemd hands its sockets over from descriptor 3 on, so with a count of 1 this is the one
    // socket looked at.
    ASSERT_EQ(::dup2(ListeningSocket(AF_INET), 3), 3);
    const Activation activation = TakeActivatedSockets();
    ASSERT_EQ(activation.error, "");
    ASSERT_EQ(activation.sockets.size(), 1u);
    EXPECT_EQ(activation.sockets[0].fd, 3);
    EXPECT_EQ(activation.sockets[0].name, "http");
    // Not passed on to a program the server would start, nor taken twice.
    EXPECT_EQ(::fcntl(3, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The call removes all three variables, the names included, so that a second call or a child
    // process finds no hand-over.
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
}

TEST(SocketActivationTest, VariablesForAnotherProcessOrNoneMeanNoSockets) {
    struct Case {
        std::string pid;
        const char* fds;
    };
    // Two rows carry a process id that is not this one's. The third has the right id but no
    // LISTEN_FDS. None of them is an error: the server then has no sockets from systemd.
    const std::vector<Case> cases = {{"1", "1"}, {std::to_string(::getpid() + 1), "1"}, {OwnPid(), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        Variables variables(c.pid, c.fds, nullptr);
        const Activation activation = TakeActivatedSockets();
        EXPECT_TRUE(activation.sockets.empty());
        EXPECT_EQ(activation.error, "");
    }
    // The last Variables object is gone by now, so this call sees none of the variables at all.
    EXPECT_TRUE(TakeActivatedSockets().sockets.empty());
}

TEST(SocketActivationTest, ACountOrNamesThatDoNotFitAreRefused) {
    struct Case {
        const char* fds;
        const char* names;
        std::string says;
    };
    // A count followed by other text, a count too large for an integer, and two names for one
    // socket. The second row leaves the reason after the colon open and pins just the part that
    // quotes the variables.
    const std::vector<Case> cases = {
        {"1x", nullptr, "LISTEN_FDS '1x', LISTEN_FDNAMES unset: Invalid argument"},
        {"99999999999999999999", nullptr, "LISTEN_FDS '99999999999999999999', LISTEN_FDNAMES unset: "},
        {"1", "http:https", "LISTEN_FDS '1', LISTEN_FDNAMES 'http:https': Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fds);
        Variables variables(OwnPid(), c.fds, c.names);
        // A good listening socket stands at 3, so the refusal can come from the variables alone
        // and not from the descriptor.
        ASSERT_EQ(::dup2(ListeningSocket(AF_INET), 3), 3);
        const Activation activation = TakeActivatedSockets();
        EXPECT_TRUE(activation.sockets.empty());
        // rfind from position 0 matches at the start only, so the message must begin with the
        // variables as they were set, and "unset" stands for a missing one.
        EXPECT_EQ(activation.error.rfind(c.says, 0), 0u) << activation.error;
        EXPECT_EQ(activation.error.find('\n'), std::string::npos);
    }
}
#endif

} // namespace
} // namespace blockpage::ops
