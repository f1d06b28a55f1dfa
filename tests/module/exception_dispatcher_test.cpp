// cf::helpers::ExceptionDispatcher::Dispatch, row by row: result, and the record "function: text".
#include "support/fake_tracer.h"

#include <errors/exception_dispatcher.h>
#include <errors/logic_error.h>
#include <oru/std_errors.h>
#include <runtime/exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using module_test::FakeTracer;

// Dispatch receives this name, and each expected record built from it begins with it and a colon.
constexpr char kFunction[] = "cf::file_download_control::ResponseProvider::ComposeNotificationHtml";

// Dispatch is given only a function name, so it must be called while a handler is active and the
// exception is still current. One handler for std::exception is enough for the rows, as the
// framework exceptions derive from it too.
oru::ResultCode Dispatched(const std::function<void()>& raise, const cf::helpers::ExceptionDispatcher& dispatcher) {
    try {
        raise();
    } catch (const std::exception&) {
        return dispatcher.Dispatch(kFunction);
    }
    // The failure is recorded before returning, since the 0 below is also the expected result of
    // one row and would not reveal the problem by itself.
    ADD_FAILURE() << "nothing was thrown";
    return 0;
}

// The codes are written as unsigned hexadecimal, but the expected logic error texts show them as
// signed 32-bit decimals: 0x80000046 is 2147483718, and less 4294967296 that gives -2147483578.
oru::ResultCode Code(std::uint32_t value) {
    return static_cast<oru::ResultCode>(value);
}

// One row pairs an exception to throw with the result and the record text that Dispatch must
// produce for it.
struct Row {
    const char* name;
    std::function<void()> raise;
    std::uint32_t result;
    std::string text; // behind "function: "
};

// The table is built once and shared by the tests that walk it. Several rows depend on the more
// specific type winning: std::invalid_argument derives from std::logic_error but has its own
// result 0x80000046, while std::logic_error and std::out_of_range get the general 0x8000004B. A
// new row for a derived class should be checked against the row of its base.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"logic error with its code",
         [] {
             // No code is passed here, yet the text has a ResultT line: the default is 0x80000046.
             cf::helpers::ThrowLogicError("html template is 0", {"src/a", "ns::F", 21});
         },
         0x80000046,
         "src/a(21): Throw in function ns::F\n"
         "[cf::helpers::except_info::Description_*] = html template is 0\n"
         "[cf::helpers::except_info::ResultT_*] = -2147483578\n"},
        {"logic error without a code",
         [] {
             // An explicit nullopt suppresses the default code. The ResultT line disappears from
             // the text, and Dispatch returns 0x80000040 instead.
             cf::helpers::ThrowLogicError("Released object access attempt", {"src/b", "ns::G", 22}, std::nullopt);
         },
         0x80000040,
         "src/b(22): Throw in function ns::G\n"
         "[cf::helpers::except_info::Description_*] = Released object access attempt\n"},
        {"logic error with another code",
         [] {
             // A code given explicitly replaces the default in both places: it is the result, and
             // it appears as -2147483572 in the text.
             cf::helpers::ThrowLogicError("m", {"src/c", "ns::H", 23}, Code(0x8000004C));
         },
         0x8000004C,
         "src/c(23): Throw in function ns::H\n"
         "[cf::helpers::except_info::Description_*] = m\n"
         "[cf::helpers::except_info::ResultT_*] = -2147483572\n"},
        {"result code", [] { throw oru::ResultCodeException(u"rc", "src/d", 24, Code(0x80010103)); }, 0x80010103,
         "oru::ResultCodeException ResultCodeException - rc: 0x80010103 (Path not found). At src/d(24) "},
        {"system, code 0 stays 0", [] { throw oru::SystemException(u"s", "src/e", 25, 0); }, 0,
         "oru::ResultCodeException SystemException - s: 0x00000000 (No error). At src/e(25) "},
        {"invalid argument", [] { throw oru::InvalidArgumentException(u"", "src/f", 26, Code(0x80000046)); },
         0x80000046,
         "oru::ResultCodeException InvalidArgumentException - 0x80000046 (Invalid argument). At src/f(26) "},
        {"runtime error", [] { throw oru::RuntimeError(u"GetTracer error: can't get interface", "objbase", 138); },
         0x80000040, "oru::RuntimeError RuntimeError - GetTracer error: can't get interface. At objbase(138) "},
        {"other framework exception", [] { throw oru::contract::RequireViolation(u"r", "src/g", 27); }, 0x80000040,
         "oru::Exception RequireViolation - r. At src/g(27) "},
        {"oru::BadAlloc", [] { throw oru::BadAlloc(); }, 0x80000041, "Not enough memory bad allocation"},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, 0x80000041,
         std::string("Not enough memory ") + std::bad_alloc().what()},
        {"std::invalid_argument", [] { throw std::invalid_argument("x"); }, 0x80000046, "Invalid argument x"},
        {"std::runtime_error", [] { throw std::runtime_error("boom"); }, 0x8000004B, "boom"},
        {"std::logic_error", [] { throw std::logic_error("logic"); }, 0x8000004B, "logic"},
        {"std::out_of_range", [] { throw std::out_of_range("oru::basic_string_t::erase_impl"); }, 0x8000004B,
         "oru::basic_string_t::erase_impl"},
        {"oru::BadCast", [] { throw oru::BadCast(); }, 0x8000004B, "bad cast"},
    };
    return rows;
}

TEST(ExceptionDispatcher, EveryRow) {
    for (const Row& row : Rows()) {
        // A fresh tracer for each row means that the records checked below come from this one
        // exception.
        FakeTracer tracer;
        {
            const cf::helpers::ExceptionDispatcher dispatcher(&tracer);
            EXPECT_EQ(static_cast<std::uint32_t>(Dispatched(row.raise, dispatcher)), row.result) << row.name;
        }
        // Comparing with a vector of one element checks the text and also that exactly one record
        // was written.
        EXPECT_EQ(tracer.Records(), std::vector<std::string>{std::string(kFunction) + ": " + row.text}) << row.name;
        // The request carries code 300 in every row, whatever the exception or its result code.
        EXPECT_EQ(tracer.Requests().front().code, 300) << row.name;
    }
}

TEST(ExceptionDispatcher, RefusedRecordsChangeNoResult) {
    for (const Row& row : Rows()) {
        FakeTracer tracer;
        // The first pass lets the tracer refuse the records themselves. The result must come from
        // the exception alone and not from the success of writing.
        tracer.RefuseRecords();
        const cf::helpers::ExceptionDispatcher dispatcher(&tracer);
        EXPECT_EQ(static_cast<std::uint32_t>(Dispatched(row.raise, dispatcher)), row.result) << row.name;
        EXPECT_TRUE(tracer.Records().empty()) << row.name;
    }
    for (const Row& row : Rows()) {
        FakeTracer tracer;
        const cf::helpers::ExceptionDispatcher dispatcher(&tracer);
        tracer.RefuseGrowths(1000);
        // The second pass refuses growths and uses a name of 700 characters to make the record
        // long. Nothing is expected of the record here, only that the result still matches the
        // row.
        const std::string longName(700, 'n');
        oru::ResultCode result = 0;
        try {
            row.raise();
        } catch (const std::exception&) {
            // Dispatch is called directly because the helper above passes its own fixed function
            // name.
            result = dispatcher.Dispatch(longName.c_str());
        }
        EXPECT_EQ(static_cast<std::uint32_t>(result), row.result) << row.name << ", growth refused";
    }
}

// Characters outside the runtime's encoding become "?" here; a surrogate pair is one character.
TEST(ExceptionDispatcher, UnencodableCharactersBecomeQuestionMarks) {
    FakeTracer tracer;
    const cf::helpers::ExceptionDispatcher dispatcher(&tracer);
    // A lone surrogate cannot be written as a universal character name in a literal, so the last
    // unit is appended by value. Of the four special characters only U+00E9 has a one-byte form
    // and arrives as byte E9. The other three give one "?" each, the pair included.
    const std::u16string description = u"price \u20ac, face \U0001F600, caf\u00e9, " + std::u16string{char16_t(0xDC00)};
    Dispatched(
        [&] {
            throw oru::RuntimeError(oru::string16_t(description.data(), description.data() + description.size()), "f",
                                    1);
        },
        dispatcher);
    EXPECT_EQ(tracer.Records(),
              std::vector<std::string>{std::string(kFunction) +
                                       ": oru::RuntimeError RuntimeError - price ?, face ?, caf\xe9, ?. At f(1) "});
}

TEST(ExceptionDispatcher, KeepsItsTracerAndRefusesNone) {
    FakeTracer tracer;
    {
        // The dispatcher holds one reference to the tracer for its lifetime. The inner scope ends
        // that lifetime, so the count must be back at 0 below.
        const cf::helpers::ExceptionDispatcher dispatcher(&tracer);
        EXPECT_EQ(tracer.References(), 1);
        EXPECT_EQ(dispatcher.Tracer(), &tracer);
    }
    EXPECT_EQ(tracer.References(), 0);

    try {
        const cf::helpers::ExceptionDispatcher none(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const cf::helpers::LogicError& e) {
        // The constructor reports a null tracer as a logic error with the default code, so the
        // decimal in this text and the value of Result are the same number.
        EXPECT_STREQ(e.what(), "helpers/exception/exception_dispatcher(30): Throw in function "
                               "cf::helpers::ExceptionDispatcher::ExceptionDispatcher\n"
                               "[cf::helpers::except_info::Description_*] = Null tracer parameter\n"
                               "[cf::helpers::except_info::ResultT_*] = -2147483578\n");
        EXPECT_EQ(e.Result(), static_cast<int>(0x80000046u));
    }
}

} // namespace
