// Environment: %Name% expansion from the host's table.
#include <blockpage_host/counting_allocator.h>
#include <blockpage_host/environment.h>

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <vector>

namespace blockpage::host {
namespace {

using test::ToU16;

// Checks that Expand replaces names between percent signs with values from a table that can be
// edited at run time, and that it leaves the output string alone when it fails. The fixture gives
// each test a new Environment and adds A and B to it, one through the UTF-16 form of Set and one
// through the UTF-8 form. ProductType is not set here, so the tests that read it rely on a value
// the table starts with.
class EnvironmentTest : public ::testing::Test {
protected:
    EnvironmentTest() {
        environment->Set(u"A", u"1");
        environment->Set("B", "zwei \xC3\xBC"); // UTF-8 form
    }
    oru::objptr_t<Environment> environment = MakeObject<Environment>();
};

TEST_F(EnvironmentTest, ExpandsVariablesFromItsTable) {
    struct Case {
        std::u16string_view text;
        std::u16string_view expanded;
    };
    // In "%%%" the first two signs collapse into one and the third has no partner, so two remain.
    // In "%Unknown%A%" the second sign already belongs to Unknown, so A is not looked up.
    const std::vector<Case> cases = {
        {u"%ProductType%", u"Home"},
        {u"%producttype%", u"Home"}, // names ignore ASCII case
        {u"[%A%%B%]", u"[1zwei \u00fc]"},
        {u"a%%b", u"a%b"},
        {u"%%%", u"%%"},
        {u"%Unknown%", u"%Unknown%"},
        {u"%Unknown%A%", u"%Unknown%A%"}, // scanning goes on behind the unknown name
        {u"50% off", u"50% off"},
        {u"%", u"%"},
        {u"", u""},
        {u"no variables", u"no variables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        const std::u16string text(c.text);
        // Starts with old content, so a call that reported success without writing would show up.
        oru::string16_t result(u"previous");
        ASSERT_EQ(environment->Expand(text.c_str(), &result), oru::rc::kOk);
        EXPECT_EQ(ToU16(result), c.expanded);
    }
}

TEST_F(EnvironmentTest, TheTableCanBeChanged) {
    environment->Set(u"PRODUCTTYPE", u"Business"); // replaces ProductType, whatever the case
    EXPECT_EQ(environment->ExpandText(u"%ProductType%"), u"Business");
    environment->Unset(u"producttype");
    EXPECT_EQ(environment->ExpandText(u"%ProductType%"), u"%ProductType%");
    EXPECT_FALSE(environment->Get(u"ProductType"));
    EXPECT_EQ(environment->Get(u"a"), u"1");
}

TEST_F(EnvironmentTest, RefusesNullArguments) {
    oru::string16_t result(u"kept");
    EXPECT_EQ(environment->Expand(nullptr, &result), oru::rc::kInvalidArgument);
    EXPECT_EQ(environment->Expand(u"%A%", nullptr), oru::rc::kInvalidArgument);
    EXPECT_EQ(ToU16(result), u"kept");
}

TEST_F(EnvironmentTest, FailsTheNthExpansion) {
    // The count runs from the moment of arming and fires once: the first Expand works, the second
    // fails, the third works again.
    environment->ExpandFault().FailNext(2);
    oru::string16_t result;
    EXPECT_EQ(environment->Expand(u"%A%", &result), oru::rc::kOk);
    result = u"kept";
    EXPECT_EQ(environment->Expand(u"%A%", &result), environment->ExpandFault().Code());
    EXPECT_EQ(ToU16(result), u"kept");
    EXPECT_EQ(environment->Expand(u"%A%", &result), oru::rc::kOk);
}

TEST_F(EnvironmentTest, KeepsTheResultStringsAllocator) {
    auto allocator = MakeObject<CountingAllocator>();
    environment->Set(u"Long", u"longer than seven units");
    {
        oru::string16_t result(allocator.get());
        ASSERT_EQ(environment->Expand(u"%Long%", &result), oru::rc::kOk);
        EXPECT_EQ(result.allocator(), allocator.get());
        // The 23 units of the value do not fit inline, so exactly one block must come from this
        // allocator, and it must be gone once the string is.
        EXPECT_EQ(allocator->LiveBlocks(), 1);
    }
    EXPECT_EQ(allocator->LiveBlocks(), 0);
}

} // namespace
} // namespace blockpage::host
