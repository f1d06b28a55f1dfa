// Reader of TZif zone files: skips the data blocks to the rule line at the end.
#include <oru_platform/zone_file.h>

#include <cstdint>

namespace oru_platform {

namespace {

// Gets a zone from the bytes of a TZif file. Read takes a file whose version byte is zero from its
// first data block; for others it skips that block, reads the second header and prefers the rule
// in the footer. Without a usable rule, LastTypeZone builds a fixed zone from the last transition.
// Read checks a block's size against the bytes left before anything inside is indexed, and
// LastTypeZone relies on that. ReadZoneFile turns exceptions into nullopt.
constexpr std::size_t kHeaderSize = 44;

struct Counts {
    std::uint64_t isUtc, isStd, leap, time, type, chars;
};

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::optional<Counts> ReadHeader(std::string_view bytes, std::size_t at) {
    // The size is tested first because the subtraction after it would wrap around for input
    // shorter than a header.
    if (bytes.size() < kHeaderSize || at > bytes.size() - kHeaderSize || bytes.substr(at, 4) != "TZif") {
        return std::nullopt;
    }
    return Counts{BigEndian32(bytes, at + 20), BigEndian32(bytes, at + 24), BigEndian32(bytes, at + 28),
                  BigEndian32(bytes, at + 32), BigEndian32(bytes, at + 36), BigEndian32(bytes, at + 40)};
}

// Size of the data block after a header, with times of timeSize bytes (4 in version 1, 8 after).
std::uint64_t DataSize(const Counts& c, std::uint64_t timeSize) {
    // The counts are 32-bit values held in 64 bits, so this sum cannot overflow. Example: 2 times
    // of 8 bytes, 2 types and 8 name bytes, the rest zero, give 16 + 2 + 12 + 8 = 38.
    return c.time * timeSize + c.time + c.type * 6 + c.chars + c.leap * (timeSize + 4) + c.isStd + c.isUtc;
}

// The zone fixed at the local time type of the last transition of a data block.
std::optional<PosixTimeZone> LastTypeZone(std::string_view bytes, std::size_t data, const Counts& c,
                                          std::uint64_t timeSize) {
    if (c.type == 0 || c.chars == 0) return std::nullopt;
    const std::size_t indexes = data + static_cast<std::size_t>(c.time * timeSize);
    const std::size_t types = indexes + static_cast<std::size_t>(c.time);
    const std::size_t chars = types + static_cast<std::size_t>(c.type * 6);
    std::uint64_t type = 0;
    // Without transitions, type 0 applies.
    if (c.time > 0) type = static_cast<unsigned char>(bytes[indexes + static_cast<std::size_t>(c.time) - 1]);
    if (type >= c.type) return std::nullopt;
    const std::size_t entry = types + static_cast<std::size_t>(type * 6);
    const auto utcOffset = static_cast<std::int32_t>(BigEndian32(bytes, entry));
    const auto nameIndex = static_cast<unsigned char>(bytes[entry + 5]);
    if (nameIndex >= c.chars || utcOffset < -25 * 3600 || utcOffset > 26 * 3600) return std::nullopt;
    const std::string_view names = bytes.substr(chars, static_cast<std::size_t>(c.chars));
    // If no zero byte follows, find gives npos and the length stays huge, so substr takes the rest
    // of the names.
    const std::string_view name = names.substr(nameIndex, names.find('\0', nameIndex) - nameIndex);

    PosixTimeZone zone;
    zone.standardName.assign(name);
    // The file counts seconds east of UTC, the POSIX form seconds west: 3600 becomes -3600.
    zone.standardOffset = -utcOffset;
    return zone;
}

std::optional<PosixTimeZone> Read(std::string_view bytes) {
    const std::optional<Counts> first = ReadHeader(bytes, 0);
    if (!first) return std::nullopt;
    const std::uint64_t firstSize = DataSize(*first, 4);
    if (firstSize > bytes.size() - kHeaderSize) return std::nullopt;
    const char version = bytes[4];
    if (version == '\0') return LastTypeZone(bytes, kHeaderSize, *first, 4);

    const std::size_t second = kHeaderSize + static_cast<std::size_t>(firstSize);
    const std::optional<Counts> counts = ReadHeader(bytes, second);
    if (!counts) return std::nullopt;
    const std::uint64_t secondSize = DataSize(*counts, 8);
    // ReadHeader has already shown that a whole header fits at second, so this subtraction cannot
    // wrap around.
    if (secondSize > bytes.size() - second - kHeaderSize) return std::nullopt;
    const std::size_t data = second + kHeaderSize;
    const std::size_t footer = data + static_cast<std::size_t>(secondSize);

    // "\n" rule "\n"; an empty or unreadable rule leaves the last transition's time type in force.
    if (footer < bytes.size() && bytes[footer] == '\n') {
        const std::size_t close = bytes.find('\n', footer + 1);
        if (close != std::string_view::npos && close > footer + 1) {
            if (auto zone = ParsePosixTimeZone(bytes.substr(footer + 1, close - footer - 1))) return zone;
        }
    }
    return LastTypeZone(bytes, data, *counts, 8);
}

} // namespace

std::optional<PosixTimeZone> ReadZoneFile(std::string_view bytes) noexcept {
    try {
        return Read(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace oru_platform
