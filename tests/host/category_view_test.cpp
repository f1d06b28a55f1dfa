// Category views: names per language from categories.json, unknown ids, broken files, reserved slots, faults.
#include <blockpage_host/category_view_factory.h>
#include <blockpage_host/localization_manager.h>

#include <oru/category_info.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <vector>

namespace blockpage::host {
namespace {

using test::TempTree;
using test::ToU16;

// Each test gets a new fixture, and with it fresh files, fault counters and read counts. Only en
// and de exist at the start, so tests of other languages decide themselves what their folder
// holds.
class CategoryViewTest : public ::testing::Test {
protected:
    CategoryViewTest() {
        // The last id is the largest 32-bit value and must still be accepted; 4294967296, one
        // more, is refused in a later test.
        tree.Write("en/categories.json",
                   R"({"1": "Adult content", "42": "Gambling \ud83c\udfb2", "4294967295": "Last"})");
        tree.Write("de/categories.json", R"({"1": "Inhalte f\u00fcr Erwachsene"})");
    }

    oru::objptr_t<ICategoryView> Create(std::uint32_t language, oru::ResultCode expected) {
        oru::objptr_t<ICategoryView> view;
        EXPECT_EQ(factory->CreateCategoryView(manager.get(), &language, view.Put()), expected) << factory->LastError();
        // A failed creation must also leave the output pointer null, not just return the code.
        if (oru::Failed(expected)) {
            EXPECT_FALSE(view);
        }
        return view;
    }

    // The record is filled with markers before the call. The 77 has to survive success and failure
    // alike, and on failure the returned name is still "untouched", which shows that the view did
    // not write to it.
    static std::u16string Name(ICategoryView& view, std::uint32_t id, oru::ResultCode expected = oru::rc::kOk) {
        CategoryInfo info;
        info.reserved = 77;
        info.name = u"untouched";
        EXPECT_EQ(view.GetCategoryRecursive(&id, &info), expected);
        EXPECT_EQ(info.reserved, 77u);
        return ToU16(info.name);
    }

    // Declared first because manager and factory are built from its root; members are destroyed in
    // reverse order, so the tree also outlives both. The files are written in the constructor
    // body, after both objects exist.
    TempTree tree;
    oru::objptr_t<LocalizationManager> manager = MakeObject<LocalizationManager>(tree.Root());
    oru::objptr_t<CategoryViewFactory> factory = MakeObject<CategoryViewFactory>(tree.Root());
};

TEST_F(CategoryViewTest, NamesCategoriesInTheViewsLanguage) {
    // Both views are alive at once, so neither may take its names from whichever language was
    // loaded last.
    auto english = Create(1, oru::rc::kOk);
    auto german = Create(2, oru::rc::kOk);
    EXPECT_EQ(Name(*english, 1), u"Adult content");
    EXPECT_EQ(Name(*english, 42), u"Gambling \U0001F3B2");
    EXPECT_EQ(Name(*english, 0xFFFFFFFFu), u"Last");
    EXPECT_EQ(Name(*german, 1), u"Inhalte f\u00fcr Erwachsene");
}

TEST_F(CategoryViewTest, AnUnknownIdFailsAndLeavesTheRecordAlone) {
    auto view = Create(1, oru::rc::kOk);
    EXPECT_EQ(Name(*view, 2, oru::rc::kNotFound), u"untouched");
    CategoryInfo info;
    const std::uint32_t id = 1;
    EXPECT_EQ(view->GetCategoryRecursive(nullptr, &info), oru::rc::kInvalidArgument);
    EXPECT_EQ(view->GetCategoryRecursive(&id, nullptr), oru::rc::kInvalidArgument);
}

TEST_F(CategoryViewTest, TheFiveReservedOperationsAreNotImplemented) {
    auto view = Create(1, oru::rc::kOk);
    EXPECT_EQ(view->Reserved1(), oru::rc::kNotImplemented);
    EXPECT_EQ(view->Reserved2(), oru::rc::kNotImplemented);
    EXPECT_EQ(view->Reserved3(), oru::rc::kNotImplemented);
    EXPECT_EQ(view->Reserved4(), oru::rc::kNotImplemented);
    EXPECT_EQ(view->Reserved5(), oru::rc::kNotImplemented);
}

TEST_F(CategoryViewTest, RefusesBadArgumentsAndUnusableFiles) {
    const std::uint32_t english = 1;
    oru::objptr_t<ICategoryView> view;
    EXPECT_EQ(factory->CreateCategoryView(nullptr, &english, view.Put()), oru::rc::kInvalidArgument);
    EXPECT_EQ(factory->CreateCategoryView(manager.get(), nullptr, view.Put()), oru::rc::kInvalidArgument);
    EXPECT_EQ(factory->CreateCategoryView(manager.get(), &english, nullptr), oru::rc::kInvalidArgument);

    Create(999, oru::rc::kNotFound);
    Create(3, oru::rc::kPathNotFound); // no "fr" folder
    // With the folder present, the failure moves on from the path to the missing categories.json.
    tree.MakeFolder("es");
    Create(4, oru::rc::kFileNotFound);
    struct Case {
        std::uint32_t language;
        const char* folder;
        const char* content;
        oru::ResultCode expected;
    };
    // The first four are well-formed JSON with a wrong key or value; the last is broken JSON and
    // gives a different code. Each has its own language, so nothing kept from an earlier case can
    // answer for it.
    const std::vector<Case> cases = {
        {5, "ru", R"({"one": "not an id"})", static_cast<oru::ResultCode>(0x8000005Du)},
        {6, "ja", R"({"-1": "negative"})", static_cast<oru::ResultCode>(0x8000005Du)},
        {7, "zh", R"({"4294967296": "beyond 32 bits"})", static_cast<oru::ResultCode>(0x8000005Du)},
        {8, "it", R"({"1": 1})", static_cast<oru::ResultCode>(0x8000005Du)},
        {10, "pt", R"({"1": "unfinished)", oru::rc::kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        tree.Write(std::string(c.folder) + "/categories.json", c.content);
        Create(c.language, c.expected);
        EXPECT_NE(factory->LastError().find("categories.json"), std::string::npos) << factory->LastError();
    }
}

TEST_F(CategoryViewTest, ReadsEachLanguageOnce) {
    for (int i = 0; i < 3; ++i)
        Create(1, oru::rc::kOk);
    // The three views of one factory share what the first creation read.
    EXPECT_EQ(factory->FilesRead(), 1u);
}

TEST_F(CategoryViewTest, FailsTheNthCreationAndTheNthLookup) {
    factory->CreateViewFault().FailNext(2);
    auto english = Create(1, oru::rc::kOk);
    // The second creation since arming, so it fails; the third, for German, passes again because
    // FailNext covers one call.
    Create(1, factory->CreateViewFault().Code());
    auto german = Create(2, oru::rc::kOk);

    factory->CategoryFault().SetCode(oru::rc::kAccessDenied);
    factory->CategoryFault().FailNext(2); // one counter across the factory's views
    EXPECT_EQ(Name(*german, 1), u"Inhalte f\u00fcr Erwachsene");
    EXPECT_EQ(Name(*english, 1, oru::rc::kAccessDenied), u"untouched");
    EXPECT_EQ(Name(*english, 1), u"Adult content");
}

} // namespace
} // namespace blockpage::host
