// The framework exceptions: descriptions with result codes, display texts, and the copies Rethrow and Clone make.
#include "support/fake_allocator.h"
#include "support/text.h"

#include <runtime/exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace {

using module_test::Std;

// The exception is a temporary that ends with this statement, so the text is returned as an
// independent standard string.
std::u16string Description(std::uint32_t code, const char16_t* text) {
    return Std(oru::ResultCodeException(text, "f", 1, static_cast<oru::ResultCode>(code)).GetDescription());
}

TEST(ExceptionDescription, ResultCodeFamily) {
    // The form is the description, a colon, the code as eight hexadecimal digits padded with
    // zeros, and the name of the code in brackets.
    EXPECT_EQ(Description(0x80010102, u"failed to load html template"),
              u"failed to load html template: 0x80010102 (File not found)");
    // With an empty description the colon and space are dropped as well, so the text starts at the
    // code.
    EXPECT_EQ(Description(0x80010102, u""), u"0x80010102 (File not found)");
    EXPECT_EQ(Description(0, u"x"), u"x: 0x00000000 (No error)");
    EXPECT_EQ(Description(1, u""), u"0x00000001 (False)");
    EXPECT_EQ(Description(0x8000004B, u"d"), u"d: 0x8000004b (Unspecified error)") << "lower-case digits";
    // A code without a name of its own still gets a text, and there are two of these: 0x0001000A
    // is called a platform code and 0x80000072 just a result code.
    EXPECT_EQ(Description(0x0001000A, u"d"), u"d: 0x0001000a (Unknown platform result code)");
    EXPECT_EQ(Description(0x80000072, u"d"), u"d: 0x80000072 (Unknown result code)");
    EXPECT_EQ(Std(oru::SystemException(u"", "f", 1, static_cast<oru::ResultCode>(0x80000046u)).GetDescription()),
              u"0x80000046 (Invalid argument)");
}

TEST(ExceptionDescription, WithoutResultCodeItIsTheDescription) {
    EXPECT_EQ(Std(oru::RuntimeError(u"GetTracer error: can't get interface", "f", 1).GetDescription()),
              u"GetTracer error: can't get interface");
    // An empty description stays empty here, as there is no code to show in its place.
    EXPECT_EQ(Std(oru::contract::RequireViolation(u"", "f", 1).GetDescription()), u"");
}

TEST(ExceptionDescription, KeepsTheAllocatorOfTheTextItWasBuiltFrom) {
    module_test::FakeAllocator allocator;
    {
        // Both exceptions live in an inner scope so that their texts are released before the live
        // blocks are counted.
        const oru::SystemException e(oru::string16_t(u"a description of some length", &allocator), "f", 7,
                                     static_cast<oru::ResultCode>(0x80000046u));
        EXPECT_EQ(e.Description().allocator(), &allocator);
        const oru::SystemException copy(e);
        // The copy must carry the allocator along. If it fell back to a default one, the memory of
        // the copied text would no longer be seen by the count below.
        EXPECT_EQ(copy.Description().allocator(), &allocator);
        EXPECT_EQ(Std(copy.Description()), u"a description of some length");
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(ExceptionDisplayText, ClassNameDescriptionAndPlace) {
    const oru::SystemException system(u"failed to load html template", "response_provider_impl", 264,
                                      static_cast<oru::ResultCode>(0x80010102u));
    // The place follows the full description, code included, and the text ends with a space after
    // the closing bracket. Code that compares or joins these texts must allow for that space.
    EXPECT_EQ(Std(oru::DisplayText(system)), u"SystemException - failed to load html template: 0x80010102 (File not "
                                             u"found). At response_provider_impl(264) ");

    const oru::RuntimeError runtime(u"GetAllocator error: can't get interface", "include/oru/rtl/objbase", 130);
    EXPECT_EQ(Std(oru::DisplayText(runtime)),
              u"RuntimeError - GetAllocator error: can't get interface. At include/oru/rtl/objbase(130) ");

    // Two edge cases meet here: an empty description leaves the code directly after the dash, and
    // a line of -1 is printed with its sign.
    const oru::InvalidArgumentException empty(u"", "get_interface", -1, static_cast<oru::ResultCode>(0x80000046u));
    EXPECT_EQ(Std(oru::DisplayText(empty)),
              u"InvalidArgumentException - 0x80000046 (Invalid argument). At get_interface(-1) ");
}

TEST(ExceptionDisplayText, DescriptionUnitsPassUnchanged) {
    const oru::RuntimeError e(u"caf\u00e9 \u20ac \U0001F600", "f", 0);
    // The display text stays in 16-bit units, so nothing is lost at this stage. Question marks
    // appear only when the dispatcher turns such a text into bytes.
    EXPECT_EQ(Std(oru::DisplayText(e)), u"RuntimeError - caf\u00e9 \u20ac \U0001F600. At f(0) ");
}

// Each class with what() and the class its Rethrow throws and its Clone makes.
struct Kind {
    // The name serves as the exact text expected from what() and as the label in failure messages.
    const char* name;
    std::function<std::unique_ptr<oru::Exception>()> make;
    // The check takes the base class, so Rethrow has to find the real class without help from the
    // caller.
    std::function<void(const oru::Exception&)> expectRethrowType;
};

// The class is hidden inside the two functions, which lets unrelated exception classes share one
// array and one loop.
template <class T> Kind KindOf(const char* name) {
    return {name,
            []() -> std::unique_ptr<oru::Exception> {
                // The choice is made at compile time because only the result code family is
                // constructed with a fourth argument. An ordinary if would have to compile both
                // calls for every class.
                if constexpr (std::is_base_of_v<oru::ResultCodeException, T>) {
                    return std::make_unique<T>(u"description", "source", 42, static_cast<oru::ResultCode>(0x8000004Cu));
                } else {
                    return std::make_unique<T>(u"description", "source", 42);
                }
            },
            [](const oru::Exception& e) {
                try {
                    e.Rethrow();
                } catch (const T& thrown) {
                    // A handler for T also catches classes derived from T: the one for
                    // ResultCodeException would accept a SystemException. Comparing the dynamic
                    // type excludes that.
                    EXPECT_EQ(typeid(thrown), typeid(T));
                    EXPECT_NE(static_cast<const void*>(&thrown), static_cast<const void*>(&e)) << "a copy";
                } catch (...) {
                    ADD_FAILURE() << "Rethrow threw another type";
                }
            }};
}

TEST(ExceptionCopies, RethrowAndCloneKeepTheClassAndTheContent) {
    const Kind kinds[] = {
        KindOf<oru::ResultCodeException>("ResultCodeException"),
        KindOf<oru::SystemException>("SystemException"),
        KindOf<oru::CheckResultFailedException>("CheckResultFailedException"),
        KindOf<oru::InvalidArgumentException>("InvalidArgumentException"),
        KindOf<oru::RuntimeError>("RuntimeError"),
        KindOf<oru::contract::RequireViolation>("RequireViolation"),
        KindOf<oru::contract::InvariantViolation>("InvariantViolation"),
        KindOf<oru::contract::EnsureViolation>("EnsureViolation"),
    };
    for (const Kind& kind : kinds) {
        // The label is attached to each failure in this pass, since the checks below are the same
        // lines for all classes.
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<oru::Exception> original = kind.make();
        EXPECT_STREQ(original->what(), kind.name);
        kind.expectRethrowType(*original);

        // Clone returns a plain pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        const std::unique_ptr<oru::Exception> clone(original->Clone());
        const oru::Exception& cloned = *clone;
        const oru::Exception& originalRef = *original;
        // For a reference to a polymorphic class typeid gives the class of the object itself, so a
        // clone cut down to a base class would fail here.
        EXPECT_EQ(typeid(cloned), typeid(originalRef));
        EXPECT_STREQ(clone->what(), kind.name);
        EXPECT_STREQ(clone->File(), "source");
        EXPECT_EQ(clone->Line(), 42);
        EXPECT_EQ(Std(clone->GetDescription()), Std(original->GetDescription()));
        EXPECT_EQ(clone->Nested(), nullptr);
        // The cast gives null for classes outside the result code family, which skips the check
        // where there is no code to compare.
        if (const auto* coded = dynamic_cast<const oru::ResultCodeException*>(clone.get())) {
            EXPECT_EQ(static_cast<std::uint32_t>(coded->Code()), 0x8000004Cu);
        }
    }
}

TEST(ExceptionCopies, FamilyRelations) {
    const oru::SystemException system(u"", "f", 1, 0);
    EXPECT_NE(dynamic_cast<const oru::ResultCodeException*>(&system), nullptr);
    const oru::RuntimeError runtime(u"", "f", 1);
    // The pointer is first converted to the common base, so the cast has to decide from the object
    // and finds no result code part in it.
    EXPECT_EQ(dynamic_cast<const oru::ResultCodeException*>(static_cast<const oru::Exception*>(&runtime)), nullptr);
    const oru::contract::EnsureViolation ensure(u"", "f", 1);
    // Handlers for std::exception, such as the one in the dispatcher tests, catch framework
    // exceptions only because of this relation.
    EXPECT_NE(dynamic_cast<const std::exception*>(&ensure), nullptr);
}

} // namespace
