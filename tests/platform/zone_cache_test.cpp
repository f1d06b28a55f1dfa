// The zone cache: parsed once, a change of TZ seen at once, a change of the zone file seen within the recheck
// interval, and safe to share between threads.
#include "zone_environment.h"

#include <oru_platform/win32.h>
#include <oru_platform/zone_cache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ZoneCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "oru-zones-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "Test");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Puts a copy of a system zone file (a new file, so a new inode) at Test/Zone.
    void Install(const char* zone, const char* as = "Test/Zone") {
        const fs::path target = dir_ / as;
        const fs::path staged = target.string() + ".new";
        fs::copy_file(fs::path("/usr/share/zoneinfo") / zone, staged, fs::copy_options::overwrite_existing);
        fs::rename(staged, target);
    }
    std::string Name(const std::shared_ptr<const oru_platform::PosixTimeZone>& zone) const {
        return zone->standardName;
    }

    fs::path dir_;
};

TEST_F(ZoneCacheTest, AChangedZoneFileShowsAfterTheRecheckInterval) {
    oru_platform::ZoneCache cache(1000);
    const std::string tzdir = dir_.string();
    Install("Europe/Berlin");
    EXPECT_EQ(Name(cache.Get("Test/Zone", tzdir.c_str(), 0)), "CET");

    Install("Asia/Tokyo");
    EXPECT_EQ(Name(cache.Get("Test/Zone", tzdir.c_str(), 999)), "CET") << "kept without looking at the file";
    EXPECT_EQ(Name(cache.Get("Test/Zone", tzdir.c_str(), 1000)), "JST");

    // Rewritten in place (same inode): the size and time of the file tell.
    fs::copy_file("/usr/share/zoneinfo/America/New_York", dir_ / "Test/Zone", fs::copy_options::overwrite_existing);
    EXPECT_EQ(Name(cache.Get("Test/Zone", tzdir.c_str(), 2500)), "EST");

    // A link pointed elsewhere, as /etc/localtime is changed.
    Install("Asia/Kolkata", "Test/India");
    Install("Australia/Sydney", "Test/Sydney");
    fs::create_symlink(dir_ / "Test/India", dir_ / "Test/Link");
    EXPECT_EQ(Name(cache.Get((dir_ / "Test/Link").c_str(), nullptr, 3000)), "IST");
    fs::remove(dir_ / "Test/Link");
    fs::create_symlink(dir_ / "Test/Sydney", dir_ / "Test/Link");
    EXPECT_EQ(Name(cache.Get((dir_ / "Test/Link").c_str(), nullptr, 4000)), "AEST");

    // The file removed: the TZ text is then read as a rule, here not one, so UTC.
    fs::remove(dir_ / "Test/Link");
    EXPECT_EQ(Name(cache.Get((dir_ / "Test/Link").c_str(), nullptr, 5000)), "UTC");
}

TEST_F(ZoneCacheTest, AChangeOfTzOrTzdirShowsAtOnce) {
    oru_platform::ZoneCache cache(1000000);
    EXPECT_EQ(Name(cache.Get("Europe/Berlin", nullptr, 0)), "CET");
    EXPECT_EQ(Name(cache.Get("Asia/Tokyo", nullptr, 1)), "JST");
    EXPECT_EQ(Name(cache.Get("EST5EDT4,M3.2.0,M11.1.0", nullptr, 2)), "EST");
    EXPECT_EQ(Name(cache.Get(nullptr, nullptr, 3)), Name(cache.Get(":/etc/localtime", nullptr, 3)));
    EXPECT_EQ(Name(cache.Get("", nullptr, 4)), "UTC");

    Install("Asia/Tokyo");
    const std::string tzdir = dir_.string();
    EXPECT_EQ(Name(cache.Get("Test/Zone", nullptr, 5)), "UTC") << "no such zone in the system folder";
    EXPECT_EQ(Name(cache.Get("Test/Zone", tzdir.c_str(), 6)), "JST");
    EXPECT_EQ(Name(cache.Get("Test/Zone", "", 7)), "UTC") << "an empty TZDIR is the system folder";
}

TEST_F(ZoneCacheTest, GetTimeZoneInformationFollowsTheEnvironment) {
    oru_test::ScopedZone zone("Europe/Berlin");
    TIME_ZONE_INFORMATION info;
    GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, -60);
    zone.Set("Asia/Tokyo");
    GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, -540);
    zone.Set("America/St_Johns");
    GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, 210);
}

TEST_F(ZoneCacheTest, ThreadsShareOneCache) {
    oru_platform::ZoneCache cache(0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const bool berlin = (i + t) % 2 == 0;
                const auto zone = cache.Get(berlin ? "Europe/Berlin" : "Asia/Tokyo", nullptr, i);
                if (zone->standardName != (berlin ? "CET" : "JST")) ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
