// Telling the service manager how the service is (systemd's Type=notify), through libsystemd's sd_notify: one
// datagram of NAME=value lines to the socket NOTIFY_SOCKET names. Without NOTIFY_SOCKET, and on Windows, nothing
// is sent.
#pragma once

#include <string>
#include <string_view>

namespace blockpage::ops {

// "READY=1" once serving, "STOPPING=1" when a stop begins. Returns why it could not be sent, empty when it was.
std::string NotifyServiceManager(std::string_view state);

// "RELOADING=1" with the monotonic clock's time in microseconds (MONOTONIC_USEC, which systemd's notify-reload
// asks for), before a reload; "READY=1" after it.
std::string NotifyReloading();

} // namespace blockpage::ops
