// Notifications to the service manager, received on a datagram socket of the test's own as systemd would.
#include "server/ops/service_notify.h"

#include <host/test_support.h>

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace blockpage::ops {
namespace {

#if defined(_WIN32)
TEST(ServiceNotifyTest, WindowsSendsNothing) {
    EXPECT_EQ(NotifyServiceManager("READY=1"), "");
}
#else
// NOTIFY_SOCKET set to name for the test's time.
class NotifyVariable {
public:
    // The last argument of setenv makes it replace a value already there. The destructor unsets
    // the variable and does not bring back an earlier value, so the tests after it run without
    // one.
    explicit NotifyVariable(const std::string& name) { ::setenv("NOTIFY_SOCKET", name.c_str(), 1); }
    ~NotifyVariable() { ::unsetenv("NOTIFY_SOCKET"); }
    NotifyVariable(const NotifyVariable&) = delete;
    NotifyVariable& operator=(const NotifyVariable&) = delete;
};

// No socket named is a success, not an error: the empty string means that nothing went wrong. A
// server started by hand, outside a service manager, gets this answer.
TEST(ServiceNotifyTest, WithoutASocketNothingIsSent) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(NotifyServiceManager("READY=1"), "");
}

// A datagram socket bound to name ('@' for the abstract namespace), as the service manager's.
class Manager {
public:
    // The address is zeroed first and the copy leaves out the last byte of sun_path, so a path
    // stays ended by a zero however long the name is.
    explicit Manager(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        // Linux marks an abstract name by a zero first byte. The '@' stands for it in
        // NOTIFY_SOCKET only and must not reach bind.
        if (name.front() == '@') address.sun_path[0] = '\0';
        // In an abstract name each byte counted is part of the name, so a closing zero would bind
        // another name. A path counts its closing zero: "/run/n" gives the offset plus 7, "@ab"
        // the offset plus 3.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name.front() == '@' ? 0 : 1));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    }
    ~Manager() { ::close(fd_); }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    std::string Receive() {
        char buffer[4096];
        // Without MSG_DONTWAIT a notification that was not sent would hang the test. As it is, the
        // read fails and "(nothing)" shows up in the comparison.
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int fd_;
};

TEST(ServiceNotifyTest, StatesArriveAsOneDatagramEach) {
    host::test::TempTree tree;
    const std::string path = host::PathToUtf8(tree.Root() / "notify");
    // Abstract names are shared by the whole network namespace, so the process id keeps two runs
    // at the same time apart.
    const std::string abstract = "@blockpage-notify-test-" + std::to_string(::getpid());
    for (const std::string& name : {path, abstract}) {
        SCOPED_TRACE(name);
        // The socket is bound before the variable names it, since a send to an unbound name fails.
        Manager manager(name);
        NotifyVariable variable(name);
        EXPECT_EQ(NotifyServiceManager("READY=1"), "");
        EXPECT_EQ(manager.Receive(), "READY=1");
        EXPECT_EQ(NotifyServiceManager("STOPPING=1"), "");
        EXPECT_EQ(manager.Receive(), "STOPPING=1");
    }
}

TEST(ServiceNotifyTest, AReloadSaysWhenItBegan) {
    host::test::TempTree tree;
    const std::string path = host::PathToUtf8(tree.Root() / "notify");
    Manager manager(path);
    std::string error;
    {
        // The variable is needed for the send alone. The datagram waits in the manager's queue, so
        // it can be read after this scope has unset the variable.
        NotifyVariable variable(path);
        error = NotifyReloading();
    }
    EXPECT_EQ(error, "");
    const std::string message = manager.Receive();
    EXPECT_EQ(message.rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << message;
    // "RELOADING=1\n" is 12 characters long, so the search starts at the M of MONOTONIC_USEC and
    // passes over the first '='. What is left runs to the end of the message, so a trailing
    // newline would fail the digits check below.
    const std::string usec = message.substr(message.find('=', 12) + 1);
    EXPECT_FALSE(usec.empty());
    EXPECT_EQ(usec.find_first_not_of("0123456789"), std::string::npos) << usec;
}

TEST(ServiceNotifyTest, ASocketThatCannotBeReachedIsSaid) {
    struct Case {
        std::string name;
        std::string says;
    };
    // The second name has 201 characters, more than sun_path holds, so it fails before any send.
    // Its row checks just the start of the name, and the first row leaves the reason after the
    // colon open.
    const std::vector<Case> cases = {
        {"relative/path", "NOTIFY_SOCKET 'relative/path': "},
        {"/" + std::string(200, 'x'), "NOTIFY_SOCKET '/xxx"},
        {"/nonexistent/blockpage-notify", "NOTIFY_SOCKET '/nonexistent/blockpage-notify': No such file or directory"},
    };
    for (const Case& c : cases) {
        NotifyVariable variable(c.name);
        const std::string error = NotifyServiceManager("READY=1");
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The error has to fit on one log line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}
#endif

} // namespace
} // namespace blockpage::ops
