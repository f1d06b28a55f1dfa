// Result code texts (both tables, their holes and fallbacks, the table choice) and the Windows error translation.
#include "support/text.h"

#include <oru/basic_string.h>
#include <oru/result_code.h>
#include <runtime/result_text.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using module_test::Std;

// Takes the code as an unsigned number, so the tables can use hex literals above 0x7FFFFFFF, which
// don't fit a signed int.
std::u16string Text(std::uint32_t code) {
    return Std(oru::ResultCodeToText(static_cast<oru::ResultCode>(code)));
}

// The expected texts, written out by hand and independent of the code under test. A code missing
// here is expected to give the fallback, so adding a text to the real table means adding it here
// as well. The entries for 0 and 1 document the two non-negative codes, which the sweep from
// 0x80000000 doesn't reach.
const std::map<std::uint32_t, std::u16string> kGeneral = {
    {0x00000000, u"No error"},
    {0x00000001, u"False"},
    {0x80000001, u"Interface not supported"},
    {0x80000040, u"Unexpected"},
    {0x80000041, u"Out of memory"},
    {0x80000042, u"Not supported"},
    {0x80000043, u"Not implemented"},
    {0x80000044, u"Buffer too small"},
    {0x80000045, u"Access denied"},
    {0x80000046, u"Invalid argument"},
    {0x8000004A, u"Not matched"},
    {0x8000004B, u"Unspecified error"},
    {0x8000004C, u"Not found"},
    {0x8000004D, u"Found"},
    {0x8000004F, u"Locked"},
    {0x80000050, u"Not locked"},
    {0x80000051, u"Operation cancelled"},
    {0x80000057, u"Method not found"},
    {0x80000058, u"Stack is empty"},
    {0x80000059, u"Media error"},
    {0x8000005A, u"Invalid signature"},
    {0x8000005B, u"Invalid version"},
    {0x8000005C, u"Invalid size"},
    {0x8000005D, u"Invalid type"},
    {0x8000005E, u"Invalid index"},
    {0x80000062, u"Out of space"},
    {0x80000063, u"Not ready"},
    {0x80000064, u"Less than"},
    {0x80000065, u"More than"},
    {0x80000066, u"Prohibited"},
    {0x80000067, u"Already done"},
    {0x80000068, u"Need reboot"},
    {0x80000069, u"Bases corrupted"},
    {0x8000006A, u"Invalid state"},
    {0x8000006B, u"Not initialized"},
    {0x8000006C, u"Insufficient resources"},
    {0x80000180, u"Property not found"},
    {0x80000221, u"Operation timeout"},
};

// Indexed by the distance from 0x80010100: 0x80010102 gives index 2, "File not found". The order
// of the entries is therefore part of the expectation.
const std::u16string kPlatform[10] = {
    u"Unspecified platform error", u"Invalid handle",    u"File not found", u"Path not found",
    u"Sharing violation",          u"Already exists",    u"Wait abandoned", u"Symbol not found",
    u"Sxs is incorrect",           u"Invalid path name",
};

// Every code of facility 0 up to well past the last text: the listed ones have theirs, every hole the fallback.
TEST(ResultCodeText, GeneralTableWithItsHoles) {
    // 0x80000000 itself has no text, and the sweep runs on beyond 0x80000221, the last listed
    // code, so an index past the end of the table would show up.
    for (std::uint32_t code = 0x80000000; code <= 0x80000300; ++code) {
        const auto listed = kGeneral.find(code);
        const std::u16string expected = listed == kGeneral.end() ? u"Unknown result code" : listed->second;
        ASSERT_EQ(Text(code), expected) << std::hex << "code 0x" << code;
        // The table function is also asked directly; for facility 0 it must agree with the general
        // entry point.
        ASSERT_EQ(std::u16string(oru::GeneralResultText(static_cast<oru::ResultCode>(code))), expected);
    }
    // Within the table the sign does count: 0x80000041 is "Out of memory", but 0x41 gets the
    // fallback. Just 0 and 1 have a text of their own here.
    for (std::uint32_t code = 0; code <= 0x300; ++code) {
        ASSERT_EQ(Text(code), code == 0   ? u"No error"
                              : code == 1 ? u"False"
                                          : u"Unknown result code")
            << std::hex << "code 0x" << code;
    }
}

TEST(ResultCodeText, PlatformTableWithItsFallback) {
    for (std::uint32_t code = 0x80010000; code <= 0x80010300; ++code) {
        // Unsigned subtraction wraps for codes below the first text: 0x80010000 - 0x80010100 is
        // 0xFFFFFF00. The single comparison with 10 therefore rejects codes on both sides of the
        // table.
        const std::uint32_t index = code - 0x80010100;
        const std::u16string expected = index < 10 ? kPlatform[index] : u"Unknown platform result code";
        ASSERT_EQ(Text(code), expected) << std::hex << "code 0x" << code;
    }
}

// The facility alone picks the table; the sign takes no part.
TEST(ResultCodeText, FacilityChoosesTheTable) {
    struct Case {
        std::uint32_t code;
        const char16_t* text;
    };
    // The facility is the 15 bits above the low word, without the top bit: 0x00010102 and
    // 0x80010102 both have facility 1. The positive one still gets the platform fallback, because
    // the lookup inside the chosen table compares the whole code.
    const Case cases[] = {
        {0x0001000A, u"Unknown platform result code"}, // positive, facility 1
        {0x00010102, u"Unknown platform result code"}, // positive twin of "File not found"
        {0x00010000, u"Unknown platform result code"},
        {0x80010110, u"Unknown platform result code"}, // what Windows error 1347 becomes
        {0x80010109, u"Invalid path name"},
        {0x00000002, u"Unknown result code"},
        {0x80020102, u"Unknown result code"}, // facility 2
        {0xFFFF0102, u"Unknown result code"}, // facility 0x7FFF
        {0x80000047, u"Unknown result code"}, // a hole in the dense block
        {0x8000006D, u"Unknown result code"}, // first code behind it
        {0x80000072, u"Unknown result code"},
        {0x80000073, u"Unknown result code"},
        {0x80000074, u"Unknown result code"},
        {0x80000075, u"Unknown result code"},
        {0x80000180, u"Property not found"},
        {0x80000221, u"Operation timeout"},
        {0x7FFFFFFF, u"Unknown result code"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.code), c.text) << std::hex << "code 0x" << c.code;
}

TEST(ResultCodeText, CopyLivesOnTheProcessHeap) {
    // The text has 26 units and the inline buffer holds 7, so the copy needs a heap block, and the
    // null allocator says that it comes from the process heap.
    const oru::string16_t text = oru::ResultCodeToText(static_cast<oru::ResultCode>(0x80010100u));
    EXPECT_EQ(text.allocator(), nullptr);
    EXPECT_EQ(Std(text), u"Unspecified platform error");
}

TEST(ResultFromWin32Error, EveryListedNumberAndTheFallback) {
    // Several errors may share a result, as 32 and 33 both become 0x80010104, so the translation
    // can't be reversed. Error 1347 becomes 0x80010110, a code that lies behind the ten platform
    // texts.
    const std::map<std::uint32_t, std::uint32_t> table = {
        {0, 0x00000000},    {1, 0x80000042},     {50, 0x80000042},   {2, 0x80010102},    {3, 0x80010103},
        {5, 0x80000045},    {6, 0x80010101},     {8, 0x80000041},    {24, 0x8000005C},   {31, 0x8000004B},
        {32, 0x80010104},   {33, 0x80010104},    {80, 0x80010105},   {183, 0x80010105},  {87, 0x80000046},
        {160, 0x80000046},  {112, 0x80000062},   {122, 0x80000044},  {234, 0x80000044},  {123, 0x80010109},
        {127, 0x80010107},  {1168, 0x8000004C},  {1347, 0x80010110}, {1413, 0x8000005E}, {1450, 0x8000006C},
        {1460, 0x80000221}, {14001, 0x80010108},
    };
    // Goes past 14001, the highest listed error, and so checks the gaps as well as the entries.
    for (std::uint32_t error = 0; error <= 15000; ++error) {
        const auto listed = table.find(error);
        // An unlisted error such as 4 becomes 0x80010100, "Unspecified platform error". Success,
        // error 0, is listed and stays 0.
        const std::uint32_t expected = listed == table.end() ? 0x80010100 : listed->second;
        ASSERT_EQ(static_cast<std::uint32_t>(oru::ResultFromWin32Error(error)), expected) << "error " << error;
    }
    // Errors are plain unsigned numbers: one with the top bit set gets the fallback too and isn't
    // taken for a finished result code.
    for (const std::uint32_t error : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(static_cast<std::uint32_t>(oru::ResultFromWin32Error(error)), 0x80010100u) << "error " << error;
    }
}

} // namespace
