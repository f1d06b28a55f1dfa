// Listening sockets handed over by systemd (a .socket unit) or systemd-socket-activate, taken through
// libsystemd's sd_listen_fds_with_names: LISTEN_PID names this process, LISTEN_FDS counts the descriptors from 3
// on, LISTEN_FDNAMES names them (FileDescriptorName=, "unknown" when unnamed). Windows has none.
#pragma once

#include <string>
#include <vector>

namespace blockpage::ops {

struct ActivatedSocket {
    int fd;
    std::string name;
};

struct Activation {
    std::vector<ActivatedSocket> sockets; // empty when the process was not started with sockets
    std::string error;                    // one line: why what was handed over cannot be served
};

// At most how many sockets are taken.
inline constexpr int kMaxActivatedSockets = 256;

// The descriptors from firstFd on, one a name, each checked to be an open listening TCP socket (IPv4 or IPv6);
// the first that is not refuses the whole hand-over, naming it.
Activation CheckedSockets(int firstFd, std::vector<std::string> names);

// Takes the sockets of this process's environment and removes the three variables (a child must not take them
// too). Each must be an open listening TCP socket (IPv4 or IPv6); each is marked close-on-exec.
Activation TakeActivatedSockets();

} // namespace blockpage::ops
