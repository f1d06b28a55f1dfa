// The process's time zone, found as the C library finds it and kept parsed between calls.
//
// TZ unset: the zone file /etc/localtime. TZ empty: UTC. Otherwise, after one leading ':' is dropped, TZ names a
// zone file (an absolute path, or a path under TZDIR, /usr/share/zoneinfo when TZDIR is unset or empty); when no
// zone file is there, TZ is read as a POSIX rule; when it is neither, the zone is UTC.
//
// A change of TZ or TZDIR shows on the next call. A change of the zone file (another file, or the file rewritten)
// shows within the recheck interval: the file is looked at again (one stat) at most that often.
#pragma once

#include <oru_platform/posix_time_zone.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace oru_platform {

class ZoneCache {
public:
    explicit ZoneCache(std::int64_t recheckMilliseconds = 1000) : recheckMilliseconds_(recheckMilliseconds) {}

    // The zone for the given values of TZ and TZDIR (null when unset), at a reading of a steady clock in
    // milliseconds. Thread-safe. Throws std::bad_alloc.
    std::shared_ptr<const PosixTimeZone> Get(const char* tz, const char* tzdir, std::int64_t steadyMilliseconds);
    // The same, also telling until when (steady milliseconds, exclusive) the answer stands without a new look
    // at the zone file, as long as TZ and TZDIR stay as they are.
    std::shared_ptr<const PosixTimeZone> Get(const char* tz, const char* tzdir, std::int64_t steadyMilliseconds,
                                             std::int64_t& validUntil);

private:
    struct FileIdentity {
        bool exists = false;
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity Identify(const std::string& path);
    // Get under the lock.
    std::shared_ptr<const PosixTimeZone> Refresh(const char* tz, const char* tzdir, std::int64_t steadyMilliseconds);
    void Load(const char* tz, const std::string& path);

    const std::int64_t recheckMilliseconds_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool tzSet_ = false;
    std::string tz_;
    bool tzdirSet_ = false;
    std::string tzdir_;
    std::string path_; // the zone file looked for; empty when there is none to look for
    FileIdentity identity_;
    std::int64_t checkedAt_ = 0;
    std::shared_ptr<const PosixTimeZone> zone_;
};

// The cache behind GetTimeZoneInformation.
ZoneCache& ProcessZoneCache();

} // namespace oru_platform
