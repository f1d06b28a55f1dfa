// Listening sockets handed over by systemd (a .socket unit) or systemd-socket-activate, by the documented
// protocol: LISTEN_PID names this process, LISTEN_FDS counts the descriptors from 3 on, LISTEN_FDNAMES names
// them (FileDescriptorName=, "unknown" when unnamed), separated by ':'. Windows has none.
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

// The first descriptor handed over (SD_LISTEN_FDS_START) and at most how many are taken.
inline constexpr int kFirstActivatedFd = 3;
inline constexpr int kMaxActivatedSockets = 256;

// Takes the sockets of this process's environment and removes the three variables (a child must not take them
// too). Each must be an open listening TCP socket (IPv4 or IPv6); it is marked close-on-exec.
Activation TakeActivatedSockets();

// The same from the variables' values (nullptr when unset), for a process ownPid whose first is firstFd; leaves
// the environment alone.
Activation ActivatedSocketsFrom(const char* pid, const char* fds, const char* names, long ownPid, int firstFd);

} // namespace blockpage::ops
