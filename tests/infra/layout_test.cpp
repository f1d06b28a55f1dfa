// The build itself: the framework headers compile for this target and the string has the agreed size.
#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

TEST(BuildTarget, PointerWidthMatchesTarget) {
#if defined(_WIN32)
    EXPECT_EQ(sizeof(void*), 4u) << "the Windows build is 32-bit";
#else
    EXPECT_EQ(sizeof(void*), 8u) << "the Linux build is 64-bit";
#endif
}

TEST(BuildTarget, StringLayoutIsTheSharedOne) {
    EXPECT_EQ(sizeof(oru::string8_t), sizeof(void*) == 4 ? 32u : 40u);
    EXPECT_EQ(sizeof(oru::string16_t), sizeof(oru::string8_t));
    EXPECT_EQ(oru::string8_t::kInlineUnits, 15u);
    EXPECT_EQ(oru::string16_t::kInlineUnits, 7u);
}

} // namespace
