#include "server/ops/socket_activation.h"

#include <blockpage_host/text.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if !defined(_WIN32)
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#endif

namespace blockpage::ops {

#if !defined(_WIN32)
namespace {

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
    // libsystemd's own test of the kind: a listening stream socket of IPv4 or IPv6.
    if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, -1, 0) <= 0) {
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            return "is not a stream socket";
        return "is not an IPv4 or IPv6 socket";
    }
    if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) return "is a socket that does not listen";
    return {};
}

// The variables as they were given, for the line that says why they cannot be taken.
std::string Given(const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) + (value ? " '" + host::Shorten(value, 40) + "'" : " unset");
}

} // namespace
#endif

Activation CheckedSockets(int firstFd, std::vector<std::string> names) {
    Activation activation;
    if (names.size() > static_cast<std::size_t>(kMaxActivatedSockets)) {
        activation.error = "LISTEN_FDS: " + std::to_string(names.size()) + " sockets, more than " +
                           std::to_string(kMaxActivatedSockets);
        return activation;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int fd = firstFd + static_cast<int>(i);
#if !defined(_WIN32)
        if (std::string unfit = Unfit(fd); !unfit.empty()) {
            Activation refused;
            refused.error =
                "LISTEN_FDS: descriptor " + std::to_string(fd) + " ('" + host::Shorten(names[i], 40) + "') " + unfit;
            return refused;
        }
#endif
        activation.sockets.push_back({fd, std::move(names[i])});
    }
    return activation;
}

Activation TakeActivatedSockets() {
#if defined(_WIN32)
    return {};
#else
    const std::string given = Given("LISTEN_FDS") + ", " + Given("LISTEN_FDNAMES");
    char** names = nullptr;
    // Takes LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES, removes them from the environment (a child must not take
    // them too) and marks every descriptor close-on-exec.
    const int count = sd_listen_fds_with_names(1, &names);
    if (count < 0) {
        Activation refused;
        refused.error = given + ": " + std::strerror(-count) + " (expected descriptors from 3 on, as many names)";
        return refused;
    }
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) {
        labels.emplace_back(names && names[i] ? names[i] : "unknown");
        if (names) std::free(names[i]);
    }
    std::free(names);
    return CheckedSockets(SD_LISTEN_FDS_START, std::move(labels));
#endif
}

} // namespace blockpage::ops
