// The construction dispatcher, row by row: which exception gives which result and which record text.
#include "support/fake_tracer.h"

#include <errors/logic_error.h>
#include <oru/std_errors.h>
#include <runtime/current_exception_to_result.h>
#include <runtime/exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using module_test::FakeTracer;

// Throws one exception of each kind and checks the result code and the record that the dispatcher
// makes of it. A shared table holds the throwing functions with their expected outcome, and
// several tests run it under different conditions: with a tracer, without one, and with a tracer
// that refuses records or growth. The remaining tests look at the prefix, at characters that
// cannot be converted and at long texts.
constexpr char kPrefix[] = "cf::response_provider::ResponseProvider::GetResponseProvider";

// The dispatcher reads the exception currently being handled, so it has to be called inside the
// catch block. Reaching the end means that raise threw nothing, which is reported as a failure
// because the returned 0 alone could pass for a result.
oru::ResultCode Traced(const std::function<void()>& raise, oru::ITracer* tracer, const char* prefix) {
    try {
        raise();
    } catch (...) {
        return oru::CurrentExceptionToResult(tracer, prefix);
    }
    ADD_FAILURE() << "nothing was thrown";
    return 0;
}

oru::ResultCode Silent(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return oru::CurrentExceptionToResult();
    }
    ADD_FAILURE() << "nothing was thrown";
    return 0;
}

// Needed because the codes used here are written as unsigned values with the top bit set, while
// the result type is signed.
oru::ResultCode Code(std::uint32_t value) {
    return static_cast<oru::ResultCode>(value);
}

// what() of this exception is null.
class NullWhat : public std::exception {
public:
    const char* what() const noexcept override { return nullptr; }
};

// The result is kept unsigned so that the table can use hexadecimal literals; the tests cast the
// returned code before comparing.
struct Row {
    const char* name;
    std::function<void()> raise;
    std::uint32_t result;
    const char* text; // behind the prefix; null: no record
};

const std::vector<Row>& Rows() {
    // The code in an exception is normally returned as it is, even 1, but a SystemException with
    // code 0 gives 0x80000040, so a throw does not read as success; its record still shows
    // 0x00000000. The logic error carries -2147483578, which is 0x80000046, only in its text and
    // returns 0x80000072. Thrown values that are no exception objects give that same code and no
    // record.
    static const std::vector<Row> rows = {
        {"require", [] { throw oru::contract::RequireViolation(u"r", "src/a", 11); }, 0x80000073,
         "RequireViolation - r. At src/a(11) "},
        {"invariant", [] { throw oru::contract::InvariantViolation(u"i", "src/b", 12); }, 0x80000074,
         "InvariantViolation - i. At src/b(12) "},
        {"ensure", [] { throw oru::contract::EnsureViolation(u"", "src/c", 13); }, 0x80000075,
         "EnsureViolation - . At src/c(13) "},
        {"result code", [] { throw oru::ResultCodeException(u"rc", "src/d", 14, Code(0x80010102)); }, 0x80010102,
         "ResultCodeException - rc: 0x80010102 (File not found). At src/d(14) "},
        {"system, code 0", [] { throw oru::SystemException(u"s", "src/e", 15, 0); }, 0x80000040,
         "SystemException - s: 0x00000000 (No error). At src/e(15) "},
        {"invalid argument, code 1", [] { throw oru::InvalidArgumentException(u"", "src/f", 16, 1); }, 1,
         "InvalidArgumentException - 0x00000001 (False). At src/f(16) "},
        {"check result", [] { throw oru::CheckResultFailedException(u"c", "src/g", 17, Code(0x8000004C)); }, 0x8000004C,
         "CheckResultFailedException - c: 0x8000004c (Not found). At src/g(17) "},
        {"runtime error",
         [] { throw oru::RuntimeError(u"GetAllocator error: can't get interface", "include/oru/rtl/objbase", 130); },
         0x80000072, "RuntimeError - GetAllocator error: can't get interface. At include/oru/rtl/objbase(130) "},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, 0x80000041, "bad_alloc"},
        {"oru::BadAlloc", [] { throw oru::BadAlloc(); }, 0x80000041, "bad_alloc"},
        {"std::runtime_error", [] { throw std::runtime_error("boom"); }, 0x80000072, "boom"},
        {"std::invalid_argument", [] { throw std::invalid_argument("x"); }, 0x80000072, "x"},
        {"null what()", [] { throw NullWhat(); }, 0x80000072, "(null)"},
        {"logic error",
         [] {
             cf::helpers::ThrowLogicError("provider is mandatory", {"src/h", "ns::F", 18});
         },
         0x80000072,
         "src/h(18): Throw in function ns::F\n"
         "[cf::helpers::except_info::Description_*] = provider is mandatory\n"
         "[cf::helpers::except_info::ResultT_*] = -2147483578\n"},
        {"int", [] { throw 42; }, 0x80000072, nullptr},
        {"C string", [] { throw "text"; }, 0x80000072, nullptr},
    };
    return rows;
}

TEST(ConstructionDispatcher, EveryRowTraced) {
    for (const Row& row : Rows()) {
        // A new tracer for each row keeps the records apart and lets the buffer check show that
        // this row gave back every buffer it opened.
        FakeTracer tracer;
        EXPECT_EQ(static_cast<std::uint32_t>(Traced(row.raise, &tracer, kPrefix)), row.result) << row.name;
        const std::vector<std::string> expected =
            row.text ? std::vector<std::string>{std::string(kPrefix) + row.text} : std::vector<std::string>{};
        EXPECT_EQ(tracer.Records(), expected) << row.name;
        EXPECT_EQ(tracer.OpenBuffers(), 0u) << row.name;
    }
}

TEST(ConstructionDispatcher, SilentFormGivesTheSameResults) {
    for (const Row& row : Rows())
        EXPECT_EQ(static_cast<std::uint32_t>(Silent(row.raise)), row.result) << row.name;
}

// Tracing is secondary to the result: a caller must get the same code whether the record was
// written, refused outright or could not grow. The second loop adds a prefix of 600 characters to
// make the records long.
TEST(ConstructionDispatcher, RefusedRecordsChangeNoResult) {
    for (const Row& row : Rows()) {
        FakeTracer tracer;
        tracer.RefuseRecords();
        EXPECT_EQ(static_cast<std::uint32_t>(Traced(row.raise, &tracer, kPrefix)), row.result) << row.name;
        EXPECT_TRUE(tracer.Records().empty()) << row.name;
    }
    for (const Row& row : Rows()) {
        FakeTracer tracer;
        tracer.RefuseGrowths(1000);
        EXPECT_EQ(static_cast<std::uint32_t>(Traced(row.raise, &tracer, std::string(600, 'p').c_str())), row.result)
            << row.name << ", growth refused";
    }
}

// No separator is added, so a caller that wants a colon and a space has to put them into the
// prefix. A null prefix behaves like an empty one.
TEST(ConstructionDispatcher, PrefixIsWrittenUnchanged) {
    FakeTracer tracer;
    const auto raise = [] { throw std::runtime_error("boom"); };
    Traced(raise, &tracer, nullptr);
    Traced(raise, &tracer, "");
    Traced(raise, &tracer, "Exception during object construction: ");
    EXPECT_EQ(tracer.Records(),
              (std::vector<std::string>{"boom", "boom", "Exception during object construction: boom"}));
}

// A character the runtime's encoding cannot represent fails the strict conversion of the whole display text.
TEST(ConstructionDispatcher, UnconvertibleDisplayText) {
    // A euro sign, a character outside the basic plane and a lone surrogate. One such character
    // replaces the whole display text, including type name, file and line, while the prefix and
    // the result code are kept.
    const std::u16string descriptions[] = {u"price \u20ac", u"face \U0001F600", std::u16string{char16_t(0xD800)}};
    for (const std::u16string& description : descriptions) {
        FakeTracer tracer;
        const oru::ResultCode result = Traced(
            [&] {
                throw oru::SystemException(oru::string16_t(description.data(), description.data() + description.size()),
                                           "f", 1, Code(0x80000046));
            },
            &tracer, "p: ");
        EXPECT_EQ(static_cast<std::uint32_t>(result), 0x80000046u);
        EXPECT_EQ(tracer.Records(), std::vector<std::string>{"p: <Exception display text conversion error>"});
    }
    FakeTracer tracer;
    Traced([] { throw oru::RuntimeError(u"caf\u00e9", "f", 1); }, &tracer, "");
    EXPECT_EQ(tracer.Records(), std::vector<std::string>{"RuntimeError - caf\xe9. At f(1) "}) << "U+00E9 converts";
}

// The complete record has 1585 characters: 60 of prefix, 15 of type name and dash, 1500 of
// description and 10 for the place. Comparing all of it shows that nothing is cut or lost while
// the record grows.
TEST(ConstructionDispatcher, LongTextsGrowTheRecord) {
    FakeTracer tracer;
    const std::u16string description(1500, u'd');
    Traced([&] { throw oru::RuntimeError(oru::string16_t(description.data(), description.data() + 1500), "f", 2); },
           &tracer, kPrefix);
    ASSERT_EQ(tracer.Records().size(), 1u);
    EXPECT_EQ(tracer.Records()[0], std::string(kPrefix) + "RuntimeError - " + std::string(1500, 'd') + ". At f(2) ");
}

} // namespace
