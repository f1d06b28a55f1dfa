// GetTimeZoneInformation: the process's zone, kept parsed by the zone cache, told for the present instant.
#include <oru_platform/win32.h>
#include <oru_platform/zone_cache.h>
#include <oru_platform/zone_information.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// The zone this thread last got from the shared cache, used without its lock while TZ and TZDIR read the same
// and the shared cache itself would not look at the zone file again.
struct ThreadZone {
    bool valid = false;
    bool tzSet = false;
    bool tzdirSet = false;
    std::string tz;
    std::string tzdir;
    std::int64_t validUntil = 0;
    std::int64_t loadedAt = 0;
    std::shared_ptr<const oru_platform::PosixTimeZone> zone;

    bool Matches(const char* tzValue, const char* tzdirValue, std::int64_t steady) const noexcept {
        return valid && steady >= loadedAt && steady < validUntil && tzSet == (tzValue != nullptr) &&
               (!tzValue || tz == tzValue) && tzdirSet == (tzdirValue != nullptr) &&
               (!tzdirValue || tzdir == tzdirValue);
    }
};

const oru_platform::PosixTimeZone& CurrentZone(std::int64_t steady) {
    thread_local ThreadZone cached;
    const char* tz = std::getenv("TZ");
    const char* tzdir = std::getenv("TZDIR");
    if (!cached.Matches(tz, tzdir, steady)) {
        cached.valid = false;
        std::int64_t validUntil = 0;
        cached.zone = oru_platform::ProcessZoneCache().Get(tz, tzdir, steady, validUntil);
        cached.tzSet = tz != nullptr;
        cached.tz = tz ? tz : "";
        cached.tzdirSet = tzdir != nullptr;
        cached.tzdir = tzdir ? tzdir : "";
        cached.loadedAt = steady;
        cached.validUntil = validUntil;
        cached.valid = true;
    }
    return *cached.zone;
}

} // namespace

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
        const oru_platform::PosixTimeZone& zone = CurrentZone(steadyMilliseconds);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return oru_platform::ZoneInformationAt(zone, now.tv_sec, *timeZoneInformation);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return TIME_ZONE_ID_INVALID;
    }
}
