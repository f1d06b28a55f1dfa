// The page filling replace-all against its literal reference, Boost's replace_all on a std::string.
#include "support/fake_allocator.h"
#include "support/replace_cases.h"
#include "support/text.h"

#include <engine/replace_all.h>

#include <gtest/gtest.h>

namespace {

using module_test::ReplaceCase;
using module_test::Std;

// Runs one case on a page that uses the given allocator, or the process heap when it is null. A
// failing ASSERT leaves just this helper, so the caller's loop goes on with the next case.
void ExpectSameAsReference(const ReplaceCase& c, IAllocator* allocator) {
    oru::string8_t page(c.page.data(), c.page.data() + c.page.size(), allocator);
    cf::helpers::ReplaceAll(page, c.token, c.value);
    ASSERT_EQ(Std(page), module_test::ReferenceReplaceAll(c.page, c.token, c.value))
        << "page '" << c.page << "', token '" << c.token << "', value '" << c.value << "'";
    ASSERT_EQ(page.data()[page.size()], '\0');
    ASSERT_EQ(page.allocator(), allocator) << "the page keeps its allocator";
}

TEST(ReplaceAll, TableAgainstTheReference) {
    module_test::FakeAllocator allocator;
    for (const ReplaceCase& c : module_test::ReplaceTable()) {
        ExpectSameAsReference(c, nullptr);
        ExpectSameAsReference(c, &allocator);
    }
    // Each page was destroyed when its helper call returned, so a block still alive here is a
    // leak.
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(ReplaceAll, GeneratedPagesAgainstTheReference) {
    for (const ReplaceCase& c : module_test::GeneratedReplaceCases(7, 5000))
        ExpectSameAsReference(c, nullptr);
}

// A sequence of steps: each searches the page as the previous one left it, so a later token spelt by an earlier
// value is replaced by the later step.
TEST(ReplaceAll, StepsCascade) {
    const std::pair<const char*, const char*> steps[] = {
        {"%URLTOREPORT%", "http://x/%REASON_INFO%"}, {"%REASON_INFO%", "$Reason"}, {"$Reason", "R<%URLTOREPORT%>"}};
    std::string reference = "[%URLTOREPORT%] [%REASON_INFO%] [$Reason]";
    oru::string8_t page(reference.c_str());
    for (const auto& [token, value] : steps) {
        cf::helpers::ReplaceAll(page, token, value);
        reference = module_test::ReferenceReplaceAll(reference, token, value);
    }
    EXPECT_EQ(Std(page), reference);
    // The literal keeps the test from passing when page and reference go wrong in the same way.
    EXPECT_EQ(Std(page), "[http://x/R<%URLTOREPORT%>] [R<%URLTOREPORT%>] [R<%URLTOREPORT%>]");
}

TEST(ReplaceAll, ShrinkingInPlaceKeepsTheBuffer) {
    oru::string8_t page("a long page with %TOKEN% and %TOKEN% in it, longer than the inline buffer");
    // The text exceeds 15 bytes, so this is a heap block; swapping a 7-byte token for one byte
    // needs no new one.
    const char* buffer = page.data();
    cf::helpers::ReplaceAll(page, "%TOKEN%", "v");
    EXPECT_EQ(page.data(), buffer);
    EXPECT_EQ(Std(page), "a long page with v and v in it, longer than the inline buffer");
}

TEST(ReplaceAll, AllocationFailureLeavesThePage) {
    module_test::FakeAllocator allocator;
    oru::string8_t page("%A% and %A%", &allocator);
    // Set after construction. The 11 bytes of the page fit inline, while the longer result needs a
    // block, which is then refused.
    allocator.FailAll();
    EXPECT_THROW(cf::helpers::ReplaceAll(page, "%A%", "a value longer than the inline buffer"), std::bad_alloc);
    // The old text must survive whole: no token may have been replaced before the allocation
    // failed.
    EXPECT_EQ(Std(page), "%A% and %A%");
}

} // namespace
