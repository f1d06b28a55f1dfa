// Scheduling and the library entry's thread notifications.
#include <oru_platform/win32.h>

#include <cerrno>
#include <ctime>
#include <sched.h>

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// There are no thread notifications to switch off here.
BOOL DisableThreadLibraryCalls(HMODULE /*module*/) {
    return TRUE;
}
