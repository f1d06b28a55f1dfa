/*
 * Sends state lines to systemd and turns a failed send into a message for the caller;
 * NotifyReloading goes through NotifyServiceManager too.
 */
#include "server/ops/service_notify.h"

#include <blockpage_host/text.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <systemd/sd-daemon.h>
#endif

namespace blockpage::ops {

std::string NotifyServiceManager(std::string_view state) {
#if defined(_WIN32)
    (void)state;
#else
    // The 0 keeps NOTIFY_SOCKET in the environment, so later notifications still find it. A
    // negative result is an errno value negated.
    const int sent = sd_notify(0, std::string(state).c_str());
    if (sent < 0) {
        const char* socket = std::getenv("NOTIFY_SOCKET");
        return "NOTIFY_SOCKET '" + host::Shorten(socket ? socket : "", 108) + "': " + std::strerror(-sent);
    }
#endif
    return {};
}

std::string NotifyReloading() {
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return NotifyServiceManager("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(now.count()));
}

} // namespace blockpage::ops
