// The localizer wrappers, ReplaceKeyToken and TryResolveLocalizedString over a fake host localizer.
#include "support/fake_localizer.h"
#include "support/fake_tracer.h"
#include "support/text.h"

#include <errors/exception_dispatcher.h>
#include <errors/logic_error.h>
#include <runtime/exception.h>
#include <services/localizer_wrapper_impl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using module_test::FakeLocalizer;
using module_test::FakeTracer;
using module_test::Std;

// Construction from a pointer range takes the length from the text, so a zero byte inside would
// not end the page.
oru::string8_t Page(const std::string& text) {
    return oru::string8_t(text.data(), text.data() + text.size());
}

TEST(ReplaceKeyToken, Table) {
    struct Case {
        std::string page;
        std::string key;
        std::string value;
        std::string expected;
    };
    const std::string longKey(100, 'K');
    const Case cases[] = {
        {"<h1>$Action</h1>", "Action", "Blocked", "<h1>Blocked</h1>"},
        {"$Reason and $ReasonText", "Reason", "R", "R and RText"}, // no word boundary
        {"$reason", "Reason", "R", "$reason"},                     // case matters
        {"x $Key y", "Key", "", "x  y"},                           // an empty text removes the token
        {"$Key", "Key", "[$Key]", "[$Key]"},                       // the inserted token is not replaced again
        {"no token", "Key", "v", "no token"},
        {"$" + longKey + "|$" + longKey, longKey, "v", "v|v"}, // a key longer than the usual token
    };
    for (const Case& c : cases) {
        oru::string8_t page = Page(c.page);
        // The page is changed in place, and the key is given without its dollar sign. In "$Reason
        // and $ReasonText" both matches of "$Reason" become "R", and the rest of the longer word
        // stays behind. The search must continue after the inserted text, because a value such as
        // "[$Key]" would otherwise be replaced without end.
        cf::localization::ReplaceKeyToken(page, c.key, c.value);
        EXPECT_EQ(Std(page), c.expected) << c.page.substr(0, 40);
    }
}

// The fakes are members of the fixture, so they outlive the wrappers and dispatchers that the test
// bodies create as locals and that refer to them.
class LocalizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        localizer_.Add(u"Action", u"Zugriff verweigert");
        localizer_.Add(u"Empty", u"");
        localizer_.Add(u"Euro", u"\u20ac 5 \U0001F600");
        // This text contains its own token, which shows whether a replacement is searched again.
        localizer_.Add(u"Self", u"see $Self");
    }
    // Each call gives a pointer with a reference of its own. When the temporary is gone, only the
    // reference taken by the wrapper remains, as the counts in the sharing test show.
    oru::objptr_t<ILocalizer> Localizer() { return oru::objptr_t<ILocalizer>(&localizer_); }

    FakeLocalizer localizer_;
    FakeTracer tracer_;
};

TEST_F(LocalizerTest, WrapperNeedsALocalizer) {
    struct Case {
        std::function<void()> make;
        // The function name is compared as a whole, including the template arguments. Renaming a
        // transformer or changing the character type therefore changes the expected text.
        const char* function;
    };
    const Case cases[] = {
        {[] { cf::localization::Utf8LocalizerWrapper wrapper{oru::objptr_t<ILocalizer>()}; },
         "cf::localization::LocalizerWrapperImpl<char,struct cf::localization::Utf8OutputTransformer>::"
         "LocalizerWrapperImpl"},
        {[] { cf::localization::WideLocalizerWrapper wrapper{oru::objptr_t<ILocalizer>()}; },
         "cf::localization::LocalizerWrapperImpl<unsigned short,struct cf::localization::DummyOutputTransformer<"
         "unsigned short> >::LocalizerWrapperImpl"},
    };
    for (const Case& c : cases) {
        try {
            c.make();
            ADD_FAILURE() << "no exception";
        } catch (const cf::helpers::LogicError& e) {
            const std::string what = e.what();
            const std::string first = what.substr(0, what.find('\n'));
            // A reverse search limited to position 0 can match only at the start, so this is a
            // prefix test. The line number after the bracket is left open.
            EXPECT_EQ(first.rfind("helpers/localization/localizer_wrapper_impl(", 0), 0u) << first;
            // The marker is 21 characters long, so the remainder of the line is the function name,
            // whatever number of digits the line number has.
            EXPECT_EQ(first.substr(first.find("): Throw in function ") + 21), c.function);
            EXPECT_NE(what.find("[cf::helpers::except_info::Description_*] = failed to create LocalizerWrapper\n"),
                      std::string::npos);
            EXPECT_EQ(e.Result(), static_cast<int>(0x80000046u));
        }
    }
}

TEST_F(LocalizerTest, LocalizeAsksForTheKeyExactly) {
    const cf::localization::Utf8LocalizerWrapper utf8{Localizer()};
    const cf::localization::WideLocalizerWrapper wide{Localizer()};
    EXPECT_EQ(Std(utf8.Localize(oru::string8_t("Action"))), "Zugriff verweigert");
    // The localizer answers in 16-bit units and this wrapper returns UTF-8: U+20AC takes three
    // bytes, and the surrogate pair becomes one sequence of four.
    EXPECT_EQ(Std(utf8.Localize(oru::string8_t("Euro"))), "\xe2\x82\xac 5 \xf0\x9f\x98\x80");
    EXPECT_EQ(Std(wide.Localize(oru::string16_t(u"Euro"))), u"\u20ac 5 \U0001F600");
    EXPECT_EQ(Std(wide.Localize(oru::string8_t("Action"))), u"Zugriff verweigert");
    // This key has no entry, so the lookup fails with an exception. The test ignores it and is
    // interested only in the key the localizer was asked for.
    try {
        (void)utf8.Localize(oru::string8_t("caf\xe9"));
    } catch (const oru::SystemException&) {
    }
    // Four successful lookups come before this one, so the failed key is the fifth, at index 4.
    // The fake records keys that it cannot resolve as well.
    ASSERT_EQ(localizer_.Keys().size(), 5u);
    EXPECT_EQ(localizer_.Keys()[4], u"caf\u00e9") << "each byte becomes the unit of the same value";
}

TEST_F(LocalizerTest, FailureQuotesTheKeyUpTo100Units) {
    const cf::localization::WideLocalizerWrapper wide{Localizer()};
    const std::u16string hundred(100, u'k');
    struct Case {
        std::u16string key;
        std::u16string quoted;
    };
    // The keys have 7, 100 and 101 units. Exactly 100 units are still quoted in full. With 101 the
    // last unit, the "z", is dropped and "<...>" follows the first 100.
    const Case cases[] = {{u"Missing", u"Missing"}, {hundred, hundred}, {hundred + u"z", hundred + u"<...>"}};
    for (const Case& c : cases) {
        try {
            (void)wide.Localize(oru::string16_t(c.key.data(), c.key.data() + c.key.size()));
            ADD_FAILURE() << "no exception";
        } catch (const oru::SystemException& e) {
            // Description gives the text alone, without the code that GetDescription would append.
            EXPECT_EQ(Std(e.Description()), u"Failed to localize, key: " + c.quoted);
            // The code is the one the localizer returned, passed on unchanged.
            EXPECT_EQ(e.Code(), FakeLocalizer::kMissing);
            EXPECT_STREQ(e.File(), "helpers/localization/localizer_wrapper_impl");
        }
    }
}

TEST_F(LocalizerTest, CopiesShareTheLocalizer) {
    const cf::localization::Utf8LocalizerWrapper wrapper{Localizer()};
    EXPECT_EQ(localizer_.References(), 1);
    // The parameter is taken by value on purpose: the copy adds a second reference to the same
    // localizer and gives it back when the call ends.
    const auto byValue = [this](cf::localization::Utf8LocalizerWrapper copy) {
        EXPECT_EQ(localizer_.References(), 2);
        return Std(copy.Localize(oru::string8_t("Action")));
    };
    EXPECT_EQ(byValue(wrapper), "Zugriff verweigert");
    EXPECT_EQ(localizer_.References(), 1);
}

TEST_F(LocalizerTest, TryResolveReplacesTheToken) {
    const cf::localization::Utf8LocalizerWrapper wrapper{Localizer()};
    const cf::helpers::ExceptionDispatcher dispatcher(&tracer_);
    struct Case {
        const char* key;
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"Action", "<b>$Action</b> $ActionTitle", "<b>Zugriff verweigert</b> Zugriff verweigertTitle"},
        {"Empty", "[$Empty]", "[]"},
        {"Self", "$Self|$Self", "see $Self|see $Self"},
        {"Euro", "$Euro", "\xe2\x82\xac 5 \xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        oru::string8_t page = Page(c.page);
        // The key is used twice, once to ask the localizer and once, behind a dollar sign, as the
        // token in the page. An empty text is a valid answer and removes the token, so "[$Empty]"
        // becomes "[]".
        cf::localization::TryResolveLocalizedString(wrapper, page, c.key, dispatcher);
        EXPECT_EQ(Std(page), c.expected) << c.key;
    }
    // The dispatcher is used only when a lookup fails, so four successful ones leave no record.
    EXPECT_TRUE(tracer_.Records().empty());
}

TEST_F(LocalizerTest, TryResolveOfAMissingKeyLeavesThePageAndWritesOneRecord) {
    const cf::localization::Utf8LocalizerWrapper wrapper{Localizer()};
    const cf::helpers::ExceptionDispatcher dispatcher(&tracer_);
    const std::string text = "<p>$Missing</p> and $Action";
    oru::string8_t page = Page(text);
    // The address is compared later to show that a failed lookup leaves the page itself alone and
    // does not rebuild it with equal text.
    const char* buffer = page.data();
    // The failure does not reach the caller: the exception is turned into a record here. The page
    // also holds "$Action", which has an entry but stays, since one call handles one key.
    cf::localization::TryResolveLocalizedString(wrapper, page, "Missing", dispatcher);
    EXPECT_EQ(Std(page), text);
    EXPECT_EQ(page.data(), buffer);
    const std::vector<std::string> records = tracer_.Records();
    ASSERT_EQ(records.size(), 1u);
    // The expected start stops just before the line number, and the last two characters are
    // checked separately, so the number itself stays free.
    const std::string start = "cf::localization::TryResolveLocalizedString: oru::ResultCodeException SystemException - "
                              "Failed to localize, key: Missing: 0x8000004c (Not found). At "
                              "helpers/localization/localizer_wrapper_impl(";
    EXPECT_EQ(records[0].substr(0, start.size()), start);
    EXPECT_EQ(records[0].substr(records[0].size() - 2), ") ");

    // The records were copied above, so refusing from here on affects only the second call. Even
    // when the failure cannot be recorded, no exception may escape.
    tracer_.RefuseRecords();
    cf::localization::TryResolveLocalizedString(wrapper, page, "Missing", dispatcher);
    EXPECT_EQ(Std(page), text) << "a refused record changes nothing either";
}

TEST_F(LocalizerTest, TryResolveOfAHighByteKeyAsksForItsUnit) {
    // In the default locale every byte converts: the key reaches the localizer as the units of its bytes.
    const cf::localization::Utf8LocalizerWrapper wrapper{Localizer()};
    const cf::helpers::ExceptionDispatcher dispatcher(&tracer_);
    oru::string8_t page("$\xff");
    // The localizer has no entry for this key, so the page stays as it is and the recorded key is
    // what matters.
    cf::localization::TryResolveLocalizedString(wrapper, page, "\xff", dispatcher);
    EXPECT_EQ(Std(page), "$\xff");
    ASSERT_EQ(localizer_.Keys().size(), 1u);
    // The unit must be 0x00FF. Where char is signed, widening the byte without going through its
    // unsigned value would give 0xFFFF.
    EXPECT_EQ(localizer_.Keys()[0], std::u16string(1, char16_t(0xFF)));
}

} // namespace
