// LanguageTable: codes, folders and text direction.
#include <blockpage_host/language_table.h>

#include <gtest/gtest.h>

#include <set>

namespace blockpage::host {
namespace {

// Checks the built-in language table and one made by hand: lookups by numeric code and by folder
// name must lead to the same entry, and neither key may occur twice. Lookups return a pointer into
// the table, or null when nothing matches, so a result has to be checked before it is used unless
// the entry is known to exist.
TEST(LanguageTable, OnlyCodesZeroAndNineAreRightToLeft) {
    for (const Language& language : LanguageTable::Default().All()) {
        SCOPED_TRACE(language.folder);
        EXPECT_EQ(language.rightToLeft, language.code == 0 || language.code == 9);
    }
    EXPECT_EQ(LanguageTable::Default().FindByCode(0)->folder, "ar");
    EXPECT_EQ(LanguageTable::Default().FindByCode(9)->folder, "he");
}

TEST(LanguageTable, FindsByCodeAndByFolder) {
    struct Case {
        std::uint32_t code;
        const char* folder;
    };
    // Codes 0 and 9 are left out because the test above covers them.
    const Case cases[] = {{1, "en"}, {2, "de"}, {3, "fr"},  {4, "es"},  {5, "ru"}, {6, "ja"},
                          {7, "zh"}, {8, "it"}, {10, "pt"}, {11, "ko"}, {12, "pl"}};
    const LanguageTable& table = LanguageTable::Default();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Must stop the test here, since the next line dereferences the pointer.
        ASSERT_NE(table.FindByCode(c.code), nullptr);
        EXPECT_EQ(table.FindByCode(c.code)->folder, c.folder);
        // Compares addresses, not contents: both lookups must find the same entry.
        EXPECT_EQ(table.FindByFolder(c.folder), table.FindByCode(c.code));
    }
    // Folder lookup ignores case.
    EXPECT_EQ(table.FindByFolder("DE"), table.FindByCode(2));
    EXPECT_EQ(table.FindByFolder("xx"), nullptr);
    EXPECT_EQ(table.FindByFolder(""), nullptr);
    EXPECT_EQ(table.FindByCode(0xFFFFFFFFu), nullptr);
}

TEST(LanguageTable, CodesAndFoldersAreUnique) {
    std::set<std::uint32_t> codes;
    std::set<std::string> folders;
    for (const Language& language : LanguageTable::Default().All()) {
        // insert reports false in second when the value was already there.
        EXPECT_TRUE(codes.insert(language.code).second) << language.code;
        EXPECT_TRUE(folders.insert(language.folder).second) << language.folder;
    }
}

TEST(LanguageTable, ACustomTableServesItsOwnEntries) {
    const LanguageTable table({{100, "eo", "Esperanto", false}});
    EXPECT_EQ(table.FindByFolder("eo")->code, 100u);
    // Code 1 exists in the default table, so a null here shows that a custom table replaces the
    // default entries instead of adding to them.
    EXPECT_EQ(table.FindByCode(1), nullptr);
}

} // namespace
} // namespace blockpage::host
