// A set of texts per language from the translations' files: which of a file's keys stand over English's, by the
// set's choice (each key alone, or the file only whole), and a file that is missing, too large or no JSON object
// passed over.
#include "pages/language_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace pages = blockpage::pages;

// A position in this array is the key number that Of takes, and it also indexes the expected
// arrays in the cases below. The second member of each pair is the text that stands when no file
// supplies one.
constexpr std::array<pages::TextKey, 2> kKeys{{{"A", "a-built-in"}, {"B", "b-built-in"}}};

struct Folder {
    Folder() : path(fs::temp_directory_path() / ("language-texts-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path);
    }
    ~Folder() {
        // The error code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test program.
        std::error_code error;
        fs::remove_all(path, error);
    }
    // A copy would hold the same path, and whichever was destroyed first would remove the folder
    // under the other.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    void Write(const std::string& language, const std::string& text) const {
        // The stream creates no folders, so the language's folder has to come first. The temporary
        // stream closes at the end of its statement, so the file is complete before any texts are
        // loaded.
        fs::create_directories(path / language);
        std::ofstream(path / language / "texts.json", std::ios::binary) << text;
    }
    fs::path path;
};

TEST(LanguageTexts, AFileStandsOverEnglishByTheSetsChoice) {
    using F = pages::TextFallback;
    // The padding is white space before the closing brace, so this is still valid JSON with both
    // keys: 25 + 65536 + 1 = 65562 bytes. Only its size can be the reason it is passed over.
    const std::string large = R"({"A": "a-xx", "B": "b-xx")" + std::string(64 * 1024, ' ') + "}";
    struct Case {
        F fallback;
        std::optional<std::string> english; // en/texts.json
        std::optional<std::string> other;   // xx/texts.json
        std::array<std::string, 2> xx;      // the texts of xx
        std::array<std::string, 2> absent;  // the texts of a language without a folder
    };
    // With kEachKey, an English file with A and B and an xx file with only B give xx "a-en" and
    // "b-xx". With kWholeFile the rule binds English too: an en file with only A is dropped, so a
    // language without a folder gets "a-built-in", not "a-en".
    const Case cases[] = {
        {F::kEachKey, {}, {}, {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
        {F::kEachKey, R"({"A": "a-en"})", {}, {"a-en", "b-built-in"}, {"a-en", "b-built-in"}},
        {F::kEachKey, R"({"A": "a-en", "B": "b-en"})", R"({"B": "b-xx"})", {"a-en", "b-xx"}, {"a-en", "b-en"}},
        {F::kEachKey, {}, R"({"A": "", "B": 7, "C": "c"})", {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
        {F::kEachKey, {}, "not JSON", {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
        {F::kEachKey, {}, R"(["A", "a-xx"])", {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
        {F::kEachKey, R"({"A": "a-en"})", large, {"a-en", "b-built-in"}, {"a-en", "b-built-in"}},
        {F::kWholeFile, R"({"A": "a-en", "B": "b-en"})", R"({"A": "a-xx"})", {"a-en", "b-en"}, {"a-en", "b-en"}},
        {F::kWholeFile, {}, R"({"A": "a-xx", "B": ""})", {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
        {F::kWholeFile, {}, R"({"A": "a-xx", "B": 7})", {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
        {F::kWholeFile,
         R"({"A": "a-en"})",
         R"({"A": "a-xx", "B": "b-xx"})",
         {"a-xx", "b-xx"},
         {"a-built-in", "b-built-in"}},
        {F::kWholeFile, {}, large, {"a-built-in", "b-built-in"}, {"a-built-in", "b-built-in"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // A new folder per case keeps one case's files from filling in for those the next leaves
        // out.
        const Folder folder;
        if (c.english) folder.Write("en", *c.english);
        if (c.other) folder.Write("xx", *c.other);
        const pages::LanguageTexts texts(kKeys, folder.path, "texts.json", c.fallback);
        for (std::size_t key = 0; key < kKeys.size(); ++key) {
            EXPECT_EQ(texts.Of("xx", key), c.xx[key]);
            EXPECT_EQ(texts.Of("zz", key), c.absent[key]);
        }
    }
}

TEST(LanguageTexts, WithoutTranslationsTheBuiltInEnglishStands) {
    const pages::LanguageTexts builtIn(kKeys);
    // A folder that does not exist must neither fail the construction nor change the texts.
    const pages::LanguageTexts missing(kKeys, fs::path("/nonexistent-translations"), "texts.json",
                                       pages::TextFallback::kEachKey);
    for (std::size_t key = 0; key < kKeys.size(); ++key) {
        EXPECT_EQ(builtIn.Of("en", key), kKeys[key].english);
        EXPECT_EQ(missing.Of("he", key), kKeys[key].english);
    }
}

} // namespace
