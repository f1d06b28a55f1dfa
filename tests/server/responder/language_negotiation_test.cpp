// The page's language from Accept-Language and the translation folders there are: weights, order among equal
// weights, the region fall-back and what matches nothing.
#include "server/responder/language_negotiation.h"

#include <blockpage_host/language_table.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using blockpage::host::Language;
using blockpage::host::LanguageTable;
using blockpage::server::NegotiateLanguage;

std::vector<const Language*> Folders(std::initializer_list<std::string_view> names) {
    std::vector<const Language*> languages;
    for (std::string_view name : names)
        languages.push_back(LanguageTable::Default().FindByFolder(name));
    return languages;
}

struct Case {
    std::string_view header;
    std::string_view chosen; // folder, "" for none
};

constexpr Case kCases[] = {
    {"de", "de"},
    {"DE", "de"},
    {"de-CH", "de"},                        // region fall-back
    {"de_ch", "de"},                        // '_' read as '-'
    {"fr, de;q=0.5", "de"},                 // fr has no folder here
    {"en;q=0.3, he;q=0.8, ar;q=0.5", "he"}, // highest weight
    {"ja;q=0.5, de;q=0.5", "ja"},           // equal weights: first given
    {"ja;q=0.5, de;q=0.500", "ja"},         // the same weight written longer
    {"de;q=0, ja;q=0.1", "ja"},             // q=0 refuses
    {"de;q=0.0, en", "en"},                 //
    {"de;q=1.0", "de"},                     //
    {"ja;q=0.9, de;q=1.5", "de"},           // over 1 counts as 1
    {"de;q=2, ja;q=0.9", "ja"},             // an unreadable weight counts as 0
    {"de;q=x, en;q=0.1", "en"},             //
    {"de;level=1", ""},                     // a parameter that is no q-value refuses
    {" ja ; Q=0.7 ,, en;q=0.2", "ja"},      // blanks, case of q, empty items
    {"*", ""},                              // the caller's default serves '*'
    {"*, de;q=0.1", "de"},                  //
    {"fr, it;q=0.9", ""},                   // nothing served
    {"", ""},                               //
    {"zh-Hant-TW", ""},                     // the tag before its first '-' is zh: no folder
    {"he-IL, en;q=0.9", "he"},              //
};

TEST(LanguageNegotiation, WeightsOrderAndRegionFallBack) {
    const std::vector<const Language*> available = Folders({"ar", "en", "de", "ja", "he"});
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "Accept-Language '" << c.header << "'");
        const Language* chosen = NegotiateLanguage(c.header, available);
        if (c.chosen.empty()) {
            EXPECT_EQ(chosen, nullptr) << chosen->folder;
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->folder, c.chosen);
        }
    }
}

TEST(LanguageNegotiation, OnlyFoldersThatExistAreChosen) {
    EXPECT_EQ(NegotiateLanguage("de, en", {}), nullptr);
    const std::vector<const Language*> english = Folders({"en"});
    EXPECT_EQ(NegotiateLanguage("de, en;q=0.1", english), english.front());
}

} // namespace
