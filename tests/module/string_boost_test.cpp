// Boost's string algorithms work in place on the 8-bit framework string, with the same results as on std::string.
#include "support/fake_allocator.h"
#include "support/replace_cases.h"
#include "support/text.h"

#include <oru/basic_string.h>

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <gtest/gtest.h>

namespace {

using module_test::FakeAllocator;
using module_test::ReplaceCase;
using module_test::Std;

// Lets Boost edit the framework string directly through its container interface and compares with
// the same reference that the ReplaceAll tests use. A null allocator selects the process heap.
void ExpectSameAsOnStdString(const ReplaceCase& c, IAllocator* allocator) {
    oru::string8_t page(c.page.data(), c.page.data() + c.page.size(), allocator);
    boost::algorithm::replace_all(page, c.token, c.value);
    ASSERT_EQ(Std(page), module_test::ReferenceReplaceAll(c.page, c.token, c.value))
        << "page '" << c.page << "', token '" << c.token << "', value '" << c.value << "'";
    // Boost knows nothing of a terminator, so the string's own editing functions have to restore
    // it after each change.
    ASSERT_EQ(page.data()[page.size()], '\0');
    ASSERT_EQ(page.allocator(), allocator);
}

TEST(StringBoostAlgorithms, ReplaceAllInPlace) {
    FakeAllocator allocator;
    for (const ReplaceCase& c : module_test::ReplaceTable()) {
        ExpectSameAsOnStdString(c, nullptr);
        ExpectSameAsOnStdString(c, &allocator);
    }
    // All pages are gone by now; growing and shrinking them must have returned each block to the
    // allocator.
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(StringBoostAlgorithms, ReplaceAllOnGeneratedPages) {
    for (const ReplaceCase& c : module_test::GeneratedReplaceCases(20240601, 3000))
        ExpectSameAsOnStdString(c, nullptr);
}

TEST(StringBoostAlgorithms, EraseAndReplaceFirst) {
    // Erasing the three tokens leaves "<><>". Replacing the first "<" by two characters then makes
    // the string longer and must leave the second "<" alone.
    oru::string8_t page("<%A%>%A%<%A%>");
    boost::algorithm::erase_all(page, "%A%");
    EXPECT_EQ(Std(page), "<><>");
    boost::algorithm::replace_first(page, "<", "[[");
    EXPECT_EQ(Std(page), "[[><>");
}

} // namespace
