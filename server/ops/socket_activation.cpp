/*
 * Checks the listening sockets that a service manager passes through environment variables, and
 * returns either the whole set or one error line. TakeActivatedSockets hands the variables' values
 * to ActivatedSocketsFrom and then removes them, so a second call finds none. ActivatedSocketsFrom
 * settles first whether the values concern this process, then the count, then the names, and last
 * each descriptor, through Unfit; one failure refuses the whole set.
 */
#include "server/ops/socket_activation.h"

#include <blockpage_host/text.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#if !defined(_WIN32)
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blockpage::ops {

namespace {

// A decimal number that is the whole text: no sign, no spaces, no overflow.
bool ParseNumber(std::string_view text, long& number) {
    // from_chars stops at the first character that is no digit, so "3x" reads as 3 and is refused
    // because end falls short. For a long it does take a minus, hence the last test, which refuses
    // even "-0". The emptiness test must come before front().
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && text.front() != '-';
}

std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        // Without a further colon the length is a huge count, which substr cuts to what is left.
        // Empty parts are kept: "a::b" gives three, so positions still match the descriptors.
        parts.emplace_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

Activation Refused(std::string error) {
    Activation activation;
    activation.error = std::move(error);
    return activation;
}

#if !defined(_WIN32)
// Why fd cannot be listened on, empty when it can.
std::string Unfit(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return "is not open";
    if (!S_ISSOCK(info.st_mode)) {
        if (S_ISREG(info.st_mode)) return "is a regular file, not a socket";
        if (S_ISDIR(info.st_mode)) return "is a folder, not a socket";
        if (S_ISFIFO(info.st_mode)) return "is a pipe, not a socket";
        if (S_ISCHR(info.st_mode)) return "is a device, not a socket";
        return "is not a socket";
    }
    int type = 0;
    int listening = 0;
    sockaddr_storage address{};
    // The call overwrites length with the size it wrote, so it is set anew before each query.
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return "is not a stream socket";
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
        return "is not an IPv4 or IPv6 socket";
    }
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return "is a socket that does not listen";
    return {};
}
#endif

} // namespace

Activation ActivatedSocketsFrom(const char* pid, const char* fds, const char* names, long ownPid, int firstFd) {
    long forPid = 0;
    // Variables meant for another process (the parent that was started with them) are not this one's.
    if (!pid || !fds || !ParseNumber(pid, forPid) || forPid != ownPid) return {};
    long count = 0;
    if (!ParseNumber(fds, count) || count > kMaxActivatedSockets) {
        return Refused("LISTEN_FDS '" + host::Shorten(fds, 40) + "': expected a number of sockets 0-" +
                       std::to_string(kMaxActivatedSockets));
    }
    std::vector<std::string> labels;
    if (names) {
        labels = Split(names);
        if (static_cast<long>(labels.size()) != count) {
            return Refused("LISTEN_FDNAMES names " + std::to_string(labels.size()) + " sockets, LISTEN_FDS " +
                           std::to_string(count));
        }
    } else {
        labels.assign(static_cast<std::size_t>(count), "unknown");
    }
    Activation activation;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Names and descriptors pair by position: with firstFd 3, the second name belongs to
        // descriptor 4.
        const int fd = firstFd + static_cast<int>(i);
#if !defined(_WIN32)
        if (std::string unfit = Unfit(fd); !unfit.empty()) {
            // The sockets gathered so far are left out of the result, but their descriptors stay
            // open and marked close-on-exec.
            return Refused("LISTEN_FDS: descriptor " + std::to_string(fd) + " ('" + host::Shorten(labels[i], 40) +
                           "') " + unfit);
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        activation.sockets.push_back({fd, std::move(labels[i])});
    }
    return activation;
}

Activation TakeActivatedSockets() {
#if defined(_WIN32)
    return {};
#else
    // getenv returns pointers into the environment, so the values must be used up before unsetenv
    // runs. The variables go even when the sockets were refused or meant for another process.
    Activation activation =
        ActivatedSocketsFrom(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), std::getenv("LISTEN_FDNAMES"),
                             static_cast<long>(::getpid()), kFirstActivatedFd);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return activation;
#endif
}

} // namespace blockpage::ops
