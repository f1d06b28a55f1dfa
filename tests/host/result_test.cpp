// The one result type: a value, or the line saying what is wrong; the line is empty beside a value, and a value
// that can only move (a key, a context) moves out whole.
#include <blockpage_host/result.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using blockpage::host::Result;

TEST(Result, HoldsAValueOrTheLineThatSaysWhy) {
    struct Case {
        Result<int> result;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {Result<int>(7), true, ""},
        {Result<int>(0), true, ""},
        {Result<int>::Fail("--reason 'x': expected one of day-limit (1)"), false,
         "--reason 'x': expected one of day-limit (1)"},
        {Result<int>::Fail(""), false, ""}, // a failure without words is still a failure
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.Ok(), c.ok) << c.error;
        EXPECT_EQ(static_cast<bool>(c.result), c.ok) << c.error;
        EXPECT_EQ(c.result.Error(), c.error);
        if (c.ok) {
            EXPECT_EQ(*c.result, c.result.Value());
        }
    }
}

// GCC 12 at -O2 takes the string alternative of the moved-from variant for uninitialized when it inlines the
// destructor of `made` (a false -Wmaybe-uninitialized that stops the release build).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(Result, AValueThatOnlyMovesComesOutWhole) {
    Result<std::unique_ptr<std::string>> made(std::make_unique<std::string>("context"));
    ASSERT_TRUE(made.Ok());
    EXPECT_EQ(*made.Value(), "context");
    const std::unique_ptr<std::string> taken = std::move(made).Value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, "context");

    const Result<std::unique_ptr<std::string>> failed =
        Result<std::unique_ptr<std::string>>::Fail("cannot read 'server.key': No such file or directory");
    EXPECT_FALSE(failed.Ok());
    EXPECT_EQ(failed.Error(), "cannot read 'server.key': No such file or directory");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace
