// Telling the service manager how the service is (systemd's Type=notify), by the documented protocol: one
// datagram of NAME=value lines to the AF_UNIX socket NOTIFY_SOCKET names ('@' for the abstract namespace).
// Without NOTIFY_SOCKET, and on Windows, nothing is sent.
#pragma once

#include <string>
#include <string_view>

namespace blockpage::ops {

// "READY=1" once serving, "STOPPING=1" when a stop begins.
std::string NotifyServiceManager(std::string_view state);

// "RELOADING=1" with the monotonic clock's time in microseconds (MONOTONIC_USEC, which systemd's notify-reload
// asks for), before a reload; "READY=1" after it.
std::string NotifyReloading();

// The same to the socket a given NOTIFY_SOCKET value names, for tests.
std::string NotifySocket(const char* socketName, std::string_view state);

} // namespace blockpage::ops
