// cf::helpers::LogicError: a std::logic_error and a boost::exception whose what() is the diagnostic text.
#include <errors/logic_error.h>

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using cf::helpers::LogicError;

// Returns the caught exception by value, so the tests inspect a copy after the original is gone.
// The "none" object just satisfies the return type once the failure has been recorded.
template <class F> LogicError Caught(F&& raise) {
    try {
        raise();
    } catch (const LogicError& e) {
        return e;
    }
    ADD_FAILURE() << "no LogicError";
    return LogicError("none");
}

TEST(LogicError, WhatIsTheLocationLineThenOneLinePerEntry) {
    const LogicError withCode = Caught([] {
        // No result code is passed, yet the text below has a code entry: leaving out the third
        // argument means 0x80000046, printed as a signed number, 2147483718 - 4294967296 =
        // -2147483578.
        cf::helpers::ThrowLogicError(
            "provider is mandatory",
            {"response_provider_impl", "cf::response_provider::ResponseProvider::GetResponseProvider", 187});
    });
    EXPECT_STREQ(withCode.what(), "response_provider_impl(187): Throw in function "
                                  "cf::response_provider::ResponseProvider::GetResponseProvider\n"
                                  "[cf::helpers::except_info::Description_*] = provider is mandatory\n"
                                  "[cf::helpers::except_info::ResultT_*] = -2147483578\n");
    EXPECT_EQ(withCode.Result(), static_cast<int>(0x80000046u));

    const LogicError withoutCode = Caught([] {
        // An explicit nullopt drops the entry altogether; it isn't printed as an empty one, and
        // Result() has no value.
        cf::helpers::ThrowLogicError("Released object access attempt", {"helpers/sync/locked_object", "ns::F", 9},
                                     std::nullopt);
    });
    EXPECT_STREQ(withoutCode.what(), "helpers/sync/locked_object(9): Throw in function ns::F\n"
                                     "[cf::helpers::except_info::Description_*] = Released object access attempt\n");
    EXPECT_FALSE(withoutCode.Result().has_value());
}

TEST(LogicError, MessageAndEntriesAsBoostKeepsThem) {
    const LogicError e = Caught([] { cf::helpers::ThrowLogicError("localizer is 0", {"f", "ns::F", 1}); });
    const std::logic_error& logic = e;
    // The qualified call bypasses the override and reads the message stored in the base, without
    // location or entries.
    EXPECT_STREQ(logic.std::logic_error::what(), "localizer is 0") << "the message lives in the logic_error part";
    // Points into `e`, or is null when the entry is absent, hence the ASSERT before it is read.
    const std::string* description = boost::get_error_info<cf::helpers::except_info::Description>(e);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(*description, "localizer is 0");
    const int* code = boost::get_error_info<cf::helpers::except_info::ResultT>(e);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(*code, static_cast<int>(0x80000046u));
    EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);

    // what() stays the same text through copies, and a copy caught as std::exception reads the same.
    try {
        // Throwing copies `e` with its full type, and catching by reference avoids slicing, so the
        // overridden what() answers.
        throw e;
    } catch (const std::exception& copy) {
        EXPECT_STREQ(copy.what(), e.what());
    }
}

} // namespace
