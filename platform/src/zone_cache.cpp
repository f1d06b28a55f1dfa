// Finding, reading and keeping the process's time zone.
#include <oru_platform/zone_cache.h>
#include <oru_platform/zone_file.h>

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace oru_platform {

namespace {

// Finds the zone for the given TZ and TZDIR values and keeps it parsed between calls. Get takes
// the lock and calls Refresh, which returns the kept zone while the values are the same and either
// the recheck interval is still running or the file's identity is unchanged. Otherwise Refresh
// stores the new source and calls Load, which tries the zone file, then TZ itself as a POSIX rule,
// then UTC. Zones are handed out as shared pointers to const, so one a caller still holds outlives
// a reload.
constexpr std::size_t kMaxZoneFileSize = 1 << 20;

std::shared_ptr<const PosixTimeZone> Utc() {
    auto zone = std::make_shared<PosixTimeZone>();
    zone->standardName = "UTC";
    return zone;
}

// The zone file TZ names, or an empty path when TZ is empty (UTC).
std::string ZoneFilePath(const char* tz, const char* tzdir) {
    if (!tz) return "/etc/localtime";
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty()) return {};
    if (name.front() == '/') return std::string(name);
    std::string path = tzdir && *tzdir ? tzdir : "/usr/share/zoneinfo";
    path += '/';
    path += name;
    return path;
}

// The whole file, or nothing when it cannot be read or is too large for a zone file.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= kMaxZoneFileSize) {
        std::string content(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t count = ::read(fd, content.data() + done, content.size() - done);
            if (count < 0 && errno == EINTR) continue;
            // A file that shrank after fstat ends the loop here; the resize below then drops the
            // zero bytes that were never filled.
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        content.resize(done);
        bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

} // namespace

ZoneCache::FileIdentity ZoneCache::Identify(const std::string& path) {
    FileIdentity identity;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    return identity;
}

void ZoneCache::Load(const char* tz, const std::string& path) {
    // Taken before the file is read: if the file is replaced in between, the stored identity is
    // the older one, so the next check sees a difference and loads again.
    identity_ = Identify(path);
    if (identity_.exists) {
        if (const std::optional<std::string> bytes = ReadSmallFile(path)) {
            if (std::optional<PosixTimeZone> zone = ReadZoneFile(*bytes)) {
                zone_ = std::make_shared<const PosixTimeZone>(std::move(*zone));
                return;
            }
        }
    }
    // Reached when no zone file could be used, as for TZ=EST5EDT,M3.2.0,M11.1.0, which normally
    // names no file but parses as a rule.
    if (tz && *tz) {
        std::string_view rule(tz);
        if (rule.front() == ':') rule.remove_prefix(1);
        if (std::optional<PosixTimeZone> zone = ParsePosixTimeZone(rule)) {
            zone_ = std::make_shared<const PosixTimeZone>(std::move(*zone));
            return;
        }
    }
    zone_ = Utc();
}

std::shared_ptr<const PosixTimeZone> ZoneCache::Get(const char* tz, const char* tzdir,
                                                    std::int64_t steadyMilliseconds) {
    std::int64_t validUntil = 0;
    return Get(tz, tzdir, steadyMilliseconds, validUntil);
}

std::shared_ptr<const PosixTimeZone> ZoneCache::Get(const char* tz, const char* tzdir, std::int64_t steadyMilliseconds,
                                                    std::int64_t& validUntil) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const PosixTimeZone> zone = Refresh(tz, tzdir, steadyMilliseconds);
    // Counted from the last check, not from this call: with a check at 5000 and an interval of
    // 1000, a call at 5400 gets 6000.
    validUntil = checkedAt_ + recheckMilliseconds_;
    return zone;
}

// Reads and writes the cache's fields without locking, so the caller must hold mutex_.
std::shared_ptr<const PosixTimeZone> ZoneCache::Refresh(const char* tz, const char* tzdir,
                                                        std::int64_t steadyMilliseconds) {
    const bool sameSource = loaded_ && tzSet_ == (tz != nullptr) && (!tz || tz_ == tz) &&
                            tzdirSet_ == (tzdir != nullptr) && (!tzdir || tzdir_ == tzdir);
    if (sameSource) {
        // A time before the last check also leads to a new look at the file.
        if (steadyMilliseconds - checkedAt_ < recheckMilliseconds_ && steadyMilliseconds >= checkedAt_) return zone_;
        checkedAt_ = steadyMilliseconds;
        if (Identify(path_) == identity_) return zone_;
    }

    // Stays false until Load has returned, so that an exception on the way makes the next call
    // load again instead of using half-updated fields.
    loaded_ = false;
    tzSet_ = tz != nullptr;
    tz_ = tz ? tz : "";
    tzdirSet_ = tzdir != nullptr;
    tzdir_ = tzdir ? tzdir : "";
    path_ = ZoneFilePath(tz, tzdir);
    checkedAt_ = steadyMilliseconds;
    Load(tz, path_);
    loaded_ = true;
    return zone_;
}

// Destroyed with the library, so that unloading the module leaves nothing behind.
ZoneCache& ProcessZoneCache() {
    static ZoneCache cache;
    return cache;
}

} // namespace oru_platform
