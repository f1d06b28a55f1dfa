// GetTimeZoneInformation: the process's zone, kept parsed by the zone cache, told for the present instant.
#include <oru_platform/win32.h>
#include <oru_platform/zone_cache.h>
#include <oru_platform/zone_information.h>

#include <cstdlib>
#include <ctime>

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* timeZoneInformation) {
    if (!timeZoneInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    try {
        timespec steady{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &steady);
        const std::int64_t steadyMilliseconds =
            static_cast<std::int64_t>(steady.tv_sec) * 1000 + steady.tv_nsec / 1000000;
        const auto zone =
            oru_platform::ProcessZoneCache().Get(std::getenv("TZ"), std::getenv("TZDIR"), steadyMilliseconds);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return oru_platform::ZoneInformationAt(*zone, now.tv_sec, *timeZoneInformation);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return TIME_ZONE_ID_INVALID;
    }
}
