// The zone file reader: the rule line of real zone files, the fallbacks of files without one, and damaged files.
#include <oru_platform/zone_file.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, which the caller has to check for.
std::string ReadAll(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, count);
        std::fclose(file);
    }
    return bytes;
}

// A small zone file: one time type per (offset, name), transitions to the given types.
struct Type {
    // Seconds east of Greenwich, as zone files store them. PosixTimeZone has the opposite sign, so
    // 3600 here is expected as -3600 there.
    std::int32_t utcOffset;
    bool isDst;
    std::string name;
};

// Writes the highest byte first, the order of zone files: 0x01020304 becomes 01 02 03 04.
void Put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}
void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v >> 32));
    Put32(out, static_cast<std::uint32_t>(v));
}

// Writes a 44-byte header and then times, type indexes, types and names, in the order a reader
// must walk them. The header counts only the times, so indexes must have just as many entries.
std::string Block(char version, const std::vector<std::int64_t>& times, const std::vector<unsigned char>& indexes,
                  const std::vector<Type>& types, int timeSize) {
    std::string names;
    std::vector<unsigned char> nameIndexes;
    for (const Type& t : types) {
        // Taken before the name is added, so it points at its first letter: AAA, BBB and CCC with
        // their closing zeros start at 0, 4 and 8. It is stored in one byte, so the names together
        // must stay short.
        nameIndexes.push_back(static_cast<unsigned char>(names.size()));
        names += t.name;
        names += '\0';
    }
    std::string out = "TZif";
    out += version;
    out += std::string(15, '\0');
    // The first three counts are zero, so their sections are absent. The other three are the
    // transitions, the types and the bytes of all names.
    for (std::uint32_t count : {0u, 0u, 0u, static_cast<std::uint32_t>(times.size()),
                                static_cast<std::uint32_t>(types.size()), static_cast<std::uint32_t>(names.size())}) {
        Put32(out, count);
    }
    for (std::int64_t t : times) {
        if (timeSize == 4) {
            Put32(out, static_cast<std::uint32_t>(t));
        } else {
            Put64(out, static_cast<std::uint64_t>(t));
        }
    }
    for (unsigned char i : indexes)
        out += static_cast<char>(i);
    for (std::size_t i = 0; i < types.size(); ++i) {
        Put32(out, static_cast<std::uint32_t>(types[i].utcOffset));
        out += static_cast<char>(types[i].isDst);
        out += static_cast<char>(nameIndexes[i]);
    }
    out += names;
    return out;
}

std::string ZoneFile(char version, const std::vector<std::int64_t>& times, const std::vector<unsigned char>& indexes,
                     const std::vector<Type>& types, const std::string& footer) {
    // Version 1 has only this block with 4-byte times, and the footer is then ignored. Later
    // versions repeat the data with 8-byte times and put the rule between two newlines.
    std::string out = Block(version, times, indexes, types, 4);
    if (version == '\0') return out;
    out += Block(version, times, indexes, types, 8);
    out += '\n' + footer + '\n';
    return out;
}

TEST(ZoneFileTest, RealZoneFilesGiveTheirRuleLine) {
    struct Case {
        const char* zone;
        std::int32_t standardOffset;
        bool hasDaylight;
        const char* standardName;
    };
    const Case cases[] = {
        {"Europe/Berlin", -3600, true, "CET"},
        {"America/New_York", 18000, true, "EST"},
        {"Australia/Sydney", -36000, true, "AEST"},
        {"Asia/Kolkata", -19800, false, "IST"},
        {"Asia/Tokyo", -32400, false, "JST"},
        {"America/Nuuk", 7200, true, "-02"},
        {"Etc/UTC", 0, false, "UTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const std::string bytes = ReadAll(std::string("/usr/share/zoneinfo/") + c.zone);
        ASSERT_FALSE(bytes.empty()) << "the tzdata package is needed";
        const auto zone = oru_platform::ReadZoneFile(bytes);
        ASSERT_TRUE(zone.has_value());
        EXPECT_EQ(zone->standardOffset, c.standardOffset);
        EXPECT_EQ(zone->hasDaylight, c.hasDaylight);
        EXPECT_EQ(zone->standardName, c.standardName);
    }
}

TEST(ZoneFileTest, FilesWithoutARuleKeepTheLastTransitionsType) {
    const std::vector<Type> types = {{3600, false, "AAA"}, {7200, true, "BBB"}, {-1800, false, "CCC"}};
    struct Case {
        const char* what;
        std::string bytes;
        std::int32_t offset;
        const char* name;
    };
    // With no usable rule the type of the last transition counts: indexes {1, 2} end at CCC, whose
    // -1800 becomes 1800, and {2, 1} end at BBB. Without transitions the first type is taken. A
    // rule that can be read goes before all of these.
    const Case cases[] = {
        {"version 1", ZoneFile('\0', {100, 200}, {1, 2}, types, ""), 1800, "CCC"},
        {"empty rule line", ZoneFile('2', {100, 200}, {2, 1}, types, ""), -7200, "BBB"},
        {"unreadable rule line", ZoneFile('3', {100}, {2}, types, "not a rule"), 1800, "CCC"},
        {"no transitions", ZoneFile('2', {}, {}, types, ""), -3600, "AAA"},
        {"a good rule line wins", ZoneFile('2', {100}, {2}, types, "<+04>-4"), -14400, "+04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto zone = oru_platform::ReadZoneFile(c.bytes);
        ASSERT_TRUE(zone.has_value());
        // Holds for BBB as well: its type is marked as daylight time, but becomes a fixed zone at
        // its own offset.
        EXPECT_FALSE(zone->hasDaylight);
        EXPECT_EQ(zone->standardOffset, c.offset);
        EXPECT_EQ(zone->standardName, c.name);
    }
}

TEST(ZoneFileTest, DamagedFilesAreRefusedWithoutReadingPastTheEnd) {
    // This rule has daylight time and no fallback gives any, so hasDaylight tells whether the rule
    // line itself was used.
    const std::string good =
        ZoneFile('2', {100, 200}, {1, 0}, {{3600, false, "AAA"}, {7200, true, "BBB"}}, "AAA-1BBB,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(oru_platform::ReadZoneFile(good).has_value());
    EXPECT_FALSE(oru_platform::ReadZoneFile("").has_value());
    EXPECT_FALSE(oru_platform::ReadZoneFile("TZif").has_value());
    EXPECT_FALSE(oru_platform::ReadZoneFile("XZif" + good.substr(4)).has_value());

    // Every cut of the file: either refused or read from what is there (the v1 part alone is not enough).
    for (std::size_t size = 0; size + 1 < good.size(); ++size) {
        // The cut that loses just the final newline is left out. One of the shorter cuts ends in
        // "M10.5.0", which would read as a whole rule, so a line without its closing newline must
        // not count as one.
        const std::string cut = good.substr(0, size);
        const auto zone = oru_platform::ReadZoneFile(cut);
        if (zone) {
            EXPECT_FALSE(zone->hasDaylight) << size;
        }
    }
    // Counts far beyond the file.
    std::string huge = good;
    // Byte 32 is the highest byte of the first header's transition count, which becomes
    // 0x7F000002. At 4 bytes each that is more than 32 bits can hold, so the size check must not
    // wrap.
    huge[32] = '\x7F';
    EXPECT_FALSE(oru_platform::ReadZoneFile(huge).has_value());
    // The transition names type 9 in a file that has a single type, so the index has to be checked
    // before it is used.
    std::string badType = ZoneFile('\0', {100}, {9}, {{3600, false, "AAA"}}, "");
    EXPECT_FALSE(oru_platform::ReadZoneFile(badType).has_value());
}

} // namespace
