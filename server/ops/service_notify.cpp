/*
 * Sends the service's state as a single datagram, through a socket opened for that message and
 * closed again before the return. NotifyReloading builds its text and goes through
 * NotifyServiceManager, which reads the environment and calls NotifySocket. An empty result means
 * sent or nothing to send to; otherwise it is the error's text.
 */
#include "server/ops/service_notify.h"

#include <blockpage_host/text.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace blockpage::ops {

std::string NotifySocket(const char* socketName, std::string_view state) {
#if defined(_WIN32)
    (void)socketName;
    (void)state;
    return {};
#else
    if (!socketName || !*socketName) return {};
    const std::string_view name(socketName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave a byte of sun_path for the terminating zero.
    if ((name.front() != '/' && name.front() != '@') || name.size() >= sizeof address.sun_path)
        return "NOTIFY_SOCKET '" + host::Shorten(name, 108) + "' is no AF_UNIX socket path";
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name.front() == '@') address.sun_path[0] = '\0';
    // A path counts its terminating zero, an abstract name does not, as there the zero would
    // become part of the name: "/a" adds 3 bytes, "@a" adds 2.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name.front() == '@' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("NOTIFY_SOCKET: no socket: ") + std::strerror(errno);
    ssize_t sent;
    do {
        sent =
            ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    if (sent < 0) return "NOTIFY_SOCKET " + std::string(name) + ": " + std::strerror(error);
    return {};
#endif
}

std::string NotifyServiceManager(std::string_view state) {
    return NotifySocket(std::getenv("NOTIFY_SOCKET"), state);
}

std::string NotifyReloading() {
    // The steady clock, since the manager compares this with its own monotonic time.
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return NotifyServiceManager("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(now.count()));
}

} // namespace blockpage::ops
