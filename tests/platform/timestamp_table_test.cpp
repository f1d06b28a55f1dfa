// The timestamp of this build against the committed table made from localtime_r, for the one zone the process was
// started in (TZ is set by the test runner; under Wine the zone comes from the Unix TZ when the program starts).
#include "datetime_test_support.h"

#include <runtime/datetime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

TEST(TimestampTableTest, EveryRowOfTheZoneMatches) {
    const char* path = std::getenv("BLOCKPAGE_TIMESTAMP_TABLE");
    const char* zone = std::getenv("BLOCKPAGE_TIMESTAMP_ZONE");
    ASSERT_NE(path, nullptr);
    ASSERT_NE(zone, nullptr);
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;

    int rows = 0;
    int mismatches = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string rowZone;
        unsigned long long fileTime = 0;
        std::string expected;
        ASSERT_TRUE(fields >> rowZone >> fileTime >> expected) << line;
        if (rowZone != zone) continue;
        ++rows;
        const std::string text = oru_test::Narrow(oru::datetime::FormatTimestampAt(oru_test::ToFileTime(fileTime)));
        if (text != expected && ++mismatches <= 10) {
            ADD_FAILURE() << zone << " file time " << fileTime << ": " << text << ", expected " << expected;
        }
    }
    EXPECT_GT(rows, 0) << "no rows for " << zone;
    EXPECT_EQ(mismatches, 0) << "of " << rows << " rows";
}

} // namespace
