// LocalizationManager and its localizers: translation files, variables, missing keys, broken files,
// the cache and the fault points.
#include <blockpage_host/counting_allocator.h>
#include <blockpage_host/localization_manager.h>

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace blockpage::host {
namespace {

using test::FakeResolver;
using test::TempTree;
using test::ToU16;

// Language ids as CreateLocalizer takes them. The tests rely on 1 leading to the folder "en" and 2
// to "de", the two folders the fixture fills.
constexpr std::uint32_t kEnglish = 1;
constexpr std::uint32_t kGerman = 2;
constexpr std::uint32_t kPolish = 12; // no folder in the test tree

// Runs each test against a temporary translations folder of its own and a manager rooted there.
// Create asks the manager for a localizer of one file and language and checks the result code, and
// Localize asks that localizer for a text and hands it back for comparison. Both record a mismatch
// and go on, so table-driven tests can run through all their cases. Tests change the shared state
// (the folder, the overrides, the size limit, the fault points) through tree and manager, usually
// before the Create that should notice it.
class LocalizationTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the manager exists before the language
    // folders do. That works because files are read when a localizer is created, not when the
    // manager is.
    LocalizationTest() {
        tree.Write("en/main.json", R"({
            "Hello": "Hello",
            "Stamp": "Generated at {Timestamp}.",
            "Twice": "{A}-{A}-{Missing}",
            "Braces": "{} {a b} { x} {Name",
            "Unicode": "Gr\u00fc\u00dfe \ud83d\ude00 \u05e9\u05dc\u05d5\u05dd",
            "Long": "a text well beyond the seven units of the inline buffer"
        })");
        tree.Write("de/main.json", "\xEF\xBB\xBF{\"Hello\": \"Hallo\"}"); // with a byte-order mark
    }

    // Creates a localizer, expecting result; the out pointer must be null on failure.
    oru::objptr_t<ILocalizer> Create(std::u16string_view name, std::uint32_t language, oru::ResultCode expected,
                                     IVariableResolver* resolver = nullptr) {
        // The length is passed along because a string_view need not end in a zero.
        const oru::string16_t name16(name.data(), name.size(), nullptr);
        oru::objptr_t<ILocalizer> localizer;
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_EQ(manager->CreateLocalizer(&name16, &language, resolver, localizer.Put()), expected)
            << manager->LastError();
        if (oru::Failed(expected)) {
            EXPECT_FALSE(localizer);
        }
        return localizer;
    }

    static std::u16string Localize(ILocalizer& localizer, std::u16string_view key,
                                   oru::ResultCode expected = oru::rc::kOk) {
        const oru::string16_t key16(key.data(), key.size(), nullptr);
        // The marker shows whether a failing call wrote to the text: callers that expect a failure
        // compare the returned string with "untouched".
        oru::string16_t text(u"untouched");
        EXPECT_EQ(localizer.Localize(&key16, &text), expected);
        return ToU16(text);
    }

    // Must stay declared before manager, whose initializer uses the root. Members are destroyed in
    // reverse order, so the manager's reference is also dropped before the folder is deleted.
    TempTree tree;
    oru::objptr_t<LocalizationManager> manager = MakeObject<LocalizationManager>(tree.Root());
};

TEST_F(LocalizationTest, GivesTheTextOfAKeyInTheRequestedLanguage) {
    auto english = Create(u"main", kEnglish, oru::rc::kOk);
    auto german = Create(u"main", kGerman, oru::rc::kOk);
    EXPECT_EQ(Localize(*english, u"Hello"), u"Hello");
    // Also shows that the byte-order mark in front of the German file does not upset the parser.
    EXPECT_EQ(Localize(*german, u"Hello"), u"Hallo");
    EXPECT_EQ(Localize(*english, u"Unicode"), u"Gr\u00fc\u00dfe \U0001F600 \u05e9\u05dc\u05d5\u05dd");
}

TEST_F(LocalizationTest, AnUnknownKeyFailsAndLeavesTheTextAlone) {
    auto localizer = Create(u"main", kEnglish, oru::rc::kOk);
    EXPECT_EQ(Localize(*localizer, u"NoSuchKey", oru::rc::kNotFound), u"untouched");
    EXPECT_EQ(Localize(*localizer, u"hello", oru::rc::kNotFound), u"untouched"); // keys are case-sensitive
    oru::string16_t text;
    EXPECT_EQ(localizer->Localize(nullptr, &text), oru::rc::kInvalidArgument);
}

// The resolver knows Timestamp and A but not Missing. Its call count shows when values are looked
// up: not while the localizer is created, and afresh in each Localize, so it goes from 1 to 2 and
// no expanded text is reused.
TEST_F(LocalizationTest, ResolvesVariablesAtEachLocalize) {
    auto resolver =
        MakeObject<FakeResolver>(std::map<std::u16string, std::u16string>{{u"Timestamp", u"10:42"}, {u"A", u"x"}});
    auto localizer = Create(u"main", kEnglish, oru::rc::kOk, resolver.get());
    EXPECT_EQ(Localize(*localizer, u"Stamp"), u"Generated at 10:42.");
    EXPECT_EQ(resolver->Calls(), 1);
    EXPECT_EQ(Localize(*localizer, u"Stamp"), u"Generated at 10:42.");
    EXPECT_EQ(resolver->Calls(), 2);
    // Each occurrence is resolved; one the resolver fails on stays as written.
    EXPECT_EQ(Localize(*localizer, u"Twice"), u"x-x-{Missing}");
    // Only a brace, a name of letters, digits or underscores and a closing brace make a variable.
    EXPECT_EQ(Localize(*localizer, u"Braces"), u"{} {a b} { x} {Name");
}

// A missing resolver is no error: the call succeeds and the placeholder stays in the text.
TEST_F(LocalizationTest, WithoutResolverVariablesStayAsWritten) {
    auto localizer = Create(u"main", kEnglish, oru::rc::kOk);
    EXPECT_EQ(Localize(*localizer, u"Stamp"), u"Generated at {Timestamp}.");
}

// Overrides stand in for a folder's texts in every file of it, are added where a file lacks the key, leave the
// other folders alone, and take effect for the localizers made after them (the cache is cleared).
TEST_F(LocalizationTest, OverridesStandInForAFoldersTexts) {
    tree.Write("en/other.json", R"({"Other": "o"})");
    // Made before the overrides on purpose: at the end of the test it must still give the text of
    // the file, as a localizer keeps the texts it was created with.
    auto before = Create(u"main", kEnglish, oru::rc::kOk);
    // The outer key is the folder name, not the language id. Hello replaces a text of main.json,
    // while Product is in neither English file and so has to be added to both.
    manager->SetOverrides({{"en", {{u"Hello", u"Hi"}, {u"Product", u"Guard"}}}});
    auto main = Create(u"main", kEnglish, oru::rc::kOk);
    auto other = Create(u"other", kEnglish, oru::rc::kOk);
    auto german = Create(u"main", kGerman, oru::rc::kOk);
    EXPECT_EQ(Localize(*main, u"Hello"), u"Hi");
    EXPECT_EQ(Localize(*main, u"Product"), u"Guard");
    EXPECT_EQ(Localize(*main, u"Long"), u"a text well beyond the seven units of the inline buffer");
    EXPECT_EQ(Localize(*other, u"Product"), u"Guard");
    EXPECT_EQ(Localize(*other, u"Other"), u"o");
    EXPECT_EQ(Localize(*german, u"Hello"), u"Hallo");
    EXPECT_EQ(Localize(*german, u"Product", oru::rc::kNotFound), u"untouched");
    EXPECT_EQ(Localize(*before, u"Hello"), u"Hello");
    // An empty set replaces the earlier one instead of adding to it. The next localizer gives
    // "Hello" again, so no text merged with the old overrides may survive in the cache.
    manager->SetOverrides({});
    EXPECT_EQ(Localize(*Create(u"main", kEnglish, oru::rc::kOk), u"Hello"), u"Hello");
}

// The caller's string may come with its own allocator, and whatever Localize stores in it must be
// allocated there, because the string later frees its memory through that same allocator.
TEST_F(LocalizationTest, AssignsThroughTheStringsOwnAllocator) {
    auto allocator = MakeObject<CountingAllocator>();
    auto localizer = Create(u"main", kEnglish, oru::rc::kOk);
    {
        const oru::string16_t key(u"Long");
        oru::string16_t text(allocator.get());
        ASSERT_EQ(localizer->Localize(&key, &text), oru::rc::kOk);
        EXPECT_EQ(text.allocator(), allocator.get());
        // The text is longer than the seven units that fit inline, so it takes exactly one block.
        // The inner scope destroys the string, after which the count must be back at 0.
        EXPECT_EQ(allocator->LiveBlocks(), 1);
        EXPECT_EQ(ToU16(text), u"a text well beyond the seven units of the inline buffer");
    }
    EXPECT_EQ(allocator->LiveBlocks(), 0);
    // A text with variables is expanded in the string's allocator too, and so are the resolver's strings.
    auto resolver = MakeObject<FakeResolver>(
        std::map<std::u16string, std::u16string>{{u"Timestamp", u"a value longer than the inline buffer"}});
    auto resolving = Create(u"main", kEnglish, oru::rc::kOk, resolver.get());
    {
        const oru::string16_t key(u"Stamp");
        oru::string16_t text(allocator.get());
        // Counting starts here, so the calls checked below belong to Localize alone. "Timestamp"
        // has 9 units, more than the 7 that fit inline, so even the variable's name needs a block.
        allocator->ResetCounters();
        ASSERT_EQ(resolving->Localize(&key, &text), oru::rc::kOk);
        EXPECT_EQ(ToU16(text), u"Generated at a value longer than the inline buffer.");
        EXPECT_EQ(text.allocator(), allocator.get());
        EXPECT_GE(allocator->AllocCalls(), 3u); // the variable's name, its value and the text
        // Only the finished text may still hold a block; those of the name and the value are
        // temporary and must be freed by now.
        EXPECT_EQ(allocator->LiveBlocks(), 1);
    }
    // A string whose allocator fails keeps what it held.
    for (const char16_t* name : {u"Long", u"Stamp"}) {
        const oru::string16_t key(name);
        oru::string16_t text(u"kept", allocator.get());
        // Armed only after the string is built, so the failure falls within Localize.
        allocator->AllocFault().FailAlways();
        EXPECT_EQ(resolving->Localize(&key, &text), oru::rc::kOutOfMemory);
        EXPECT_EQ(ToU16(text), u"kept");
        allocator->AllocFault().Disarm();
    }
}

TEST_F(LocalizationTest, FilesThatCannotBeUsedGiveAClearFailure) {
    struct Case {
        const char* name;
        const char* content; // null: no file
        oru::ResultCode expected;
        const char* inError;
    };
    // Two kinds of failure are told apart: bytes that do not parse as JSON give kInvalidArgument,
    // while JSON of the wrong shape gives 0x8000005D, with the offending key named where there is
    // one. In the UTF-8 case 0xC3 opens a two-byte sequence that 0x28 cannot continue.
    const std::vector<Case> cases = {
        {"missing", nullptr, oru::rc::kFileNotFound, "file not found"},
        {"not json", "{\"Hello\": ", oru::rc::kInvalidArgument, "not valid JSON"},
        {"empty", "", oru::rc::kInvalidArgument, "not valid JSON"},
        {"invalid utf-8", "{\"Hello\": \"\xC3\x28\"}", oru::rc::kInvalidArgument, "not valid JSON"},
        {"an array", "[\"Hello\"]", static_cast<oru::ResultCode>(0x8000005Du), "one JSON object"},
        {"a number value", "{\"Hello\": 5}", static_cast<oru::ResultCode>(0x8000005Du), "\"Hello\""},
        {"a nested object", "{\"Hello\": {\"x\": \"y\"}}", static_cast<oru::ResultCode>(0x8000005Du), "\"Hello\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the element's address, so c has to stay a reference into the
        // vector. Each case gets a file name of its own, such as case-3, and cannot meet what an
        // earlier one left in the folder or the cache.
        const std::string file = std::string("case-") + std::to_string(&c - cases.data());
        if (c.content) tree.Write("en/" + file + ".json", c.content);
        const auto name = Utf8ToUtf16(file).value();
        Create(name, kEnglish, c.expected);
        EXPECT_NE(manager->LastError().find(c.inError), std::string::npos) << manager->LastError();
    }
}

// Files an operator may point at by mistake: refused at once, with a line that names the file and stays short.
TEST_F(LocalizationTest, InputsThatAreNotSmallRegularFilesAreRefusedAtOnce) {
    // The limit sits between the cases: the file of 4097 bytes is one over it, while the two with
    // 4000-byte strings come to 4011 and 4007 bytes and so get as far as the parser.
    manager->SetFileSizeLimit(4096);
    const std::filesystem::path en = tree.Root() / "en";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        oru::ResultCode expected;
        const char* inError;
    };
    // The FIFO and the device must be recognized before any read: opening a FIFO for reading
    // normally waits for a writer, and /dev/zero never ends, so a plain read would hang the test.
    const std::vector<Case> cases = {
        {"a folder", [](const auto& path) { std::filesystem::create_directories(path); }, oru::rc::kAccessDenied,
         "is a folder"},
        {"over the size limit", [&](const auto&) { tree.Write("en/big.json", std::string(4097, ' ')); },
         static_cast<oru::ResultCode>(0x8000005Cu), "4097 bytes, more than the limit of 4096"},
        {"an unterminated string of 4000 bytes",
         [&](const auto&) { tree.Write("en/open.json", "{\"Hello\": \"" + std::string(4000, 'a')); },
         oru::rc::kInvalidArgument, "not valid JSON: [json.exception.parse_error.101] parse error at line 1"},
        {"a key of 4000 bytes",
         [&](const auto&) { tree.Write("en/key.json", "{\"" + std::string(4000, 'k') + "\": 1}"); },
         static_cast<oru::ResultCode>(0x8000005Du), "kkk...\" is not a string"},
#if !defined(_WIN32)
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, oru::rc::kAccessDenied,
         "is a FIFO, not a regular file"},
        {"a link to an endless device", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         oru::rc::kAccessDenied, "is a device, not a regular file"},
#endif
    };
    // Runs parallel to cases, so a new case needs its name at the same position. Those that go
    // through tree.Write ignore the path they are given and repeat the name themselves. On Windows
    // the last two names go unused.
    const char* const files[] = {"folder", "big", "open", "key", "fifo", "zero"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = files[&c - cases.data()];
        std::filesystem::create_directories(en);
        c.make(en / (file + ".json"));
        Create(Utf8ToUtf16(file).value(), kEnglish, c.expected);
        EXPECT_NE(manager->LastError().find(c.inError), std::string::npos) << manager->LastError();
        EXPECT_NE(manager->LastError().find(file + ".json"), std::string::npos) << manager->LastError();
        // The bound keeps the 4000-byte strings out of the message: a long key is cut to its start
        // and "...". The path counts too, so a very deep temporary folder would use up part of the
        // 400.
        EXPECT_LT(manager->LastError().size(), 400u) << manager->LastError();
    }
}

#if !defined(_WIN32)
// A translation is read only from inside the translations folder: a link that stays inside it is followed, one that
// leads out of it (to a secret of the system) is refused, whenever it was made, and so is a language folder that is
// such a link. The root itself may be a link: it is resolved when the manager is made.
TEST_F(LocalizationTest, LinksThatLeadOutOfTheFolderAreRefused) {
    namespace fs = std::filesystem;
    // A second tree beside the first. Its files are valid translations with a Hello of their own,
    // so a link that was followed by mistake would succeed and be noticed.
    TempTree outside;
    outside.Write("secret.json", R"({"Hello": "root:secret"})");
    outside.Write("de/main.json", R"({"Hello": "root:secret"})");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::uint32_t language;
        const char* localizationName;
        bool refused;
    };
    // The last case replaces the whole German folder, so cases that need the original one must
    // come before it.
    const std::vector<Case> cases = {
        {"a link to a file inside", [&] { fs::create_symlink("main.json", tree.Root() / "en/alias.json"); }, kEnglish,
         "alias", false},
        {"a link to a file outside",
         [&] { fs::create_symlink(outside.Root() / "secret.json", tree.Root() / "en/out.json"); }, kEnglish, "out",
         true},
        {"a relative link that climbs out",
         [&] {
             // A relative target is resolved from the folder that holds the link: from en, "../.."
             // leads through the root to the temporary folder, where the other tree lies.
             fs::create_symlink(fs::path("../..") / outside.Root().filename() / "secret.json",
                                tree.Root() / "en/up.json");
         },
         kEnglish, "up", true},
        {"a language folder that is a link out",
         [&] {
             // The real folder has to go first, because a link cannot be created under a name that
             // exists.
             fs::remove_all(tree.Root() / "de");
             fs::create_directory_symlink(outside.Root() / "de", tree.Root() / "de");
         },
         kGerman, "main", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const oru::objptr_t<ILocalizer> localizer = Create(Utf8ToUtf16(c.localizationName).value(), c.language,
                                                           c.refused ? oru::rc::kAccessDenied : oru::rc::kOk);
        if (c.refused) {
            EXPECT_NE(manager->LastError().find("refused: it is a link that leads out of "), std::string::npos)
                << manager->LastError();
        } else {
            EXPECT_EQ(Localize(*localizer, u"Hello"), u"Hello");
        }
    }
    // The root a link: what lies inside the folder it leads to is read.
    const fs::path link = outside.Root() / "root";
    // The link lives in the other tree. Deleting that tree removes the link itself and not the
    // folder it points to.
    fs::create_directory_symlink(tree.Root(), link);
    const oru::objptr_t<LocalizationManager> linked = MakeObject<LocalizationManager>(link);
    const oru::string16_t name(u"main", 4, nullptr);
    oru::objptr_t<ILocalizer> localizer;
    EXPECT_EQ(linked->CreateLocalizer(&name, &kEnglish, nullptr, localizer.Put()), oru::rc::kOk) << linked->LastError();
}
#endif

TEST_F(LocalizationTest, RefusesBadArgumentsLanguagesAndNames) {
    // Two different failures: 12 is a language the manager knows but finds no folder for, while
    // 999 is no known language at all, and the message must give the number.
    Create(u"main", kPolish, oru::rc::kPathNotFound);
    Create(u"main", 999, oru::rc::kNotFound);
    EXPECT_NE(manager->LastError().find("999"), std::string::npos);
    // The name itself is judged, not where it leads: "../en/main" would end at an existing file
    // and is refused all the same. Both kinds of slash and the colon are refused on every
    // platform.
    for (std::u16string_view name : {u"", u"..", u"../en/main", u"en\\main", u"a/b", u"C:main"}) {
        Create(name, kEnglish, oru::rc::kInvalidArgument);
    }

    const oru::string16_t name(u"main");
    const std::uint32_t language = kEnglish;
    oru::objptr_t<ILocalizer> localizer;
    EXPECT_EQ(manager->CreateLocalizer(&name, &language, nullptr, nullptr), oru::rc::kInvalidArgument);
    EXPECT_EQ(manager->CreateLocalizer(nullptr, &language, nullptr, localizer.Put()), oru::rc::kInvalidArgument);
    EXPECT_EQ(manager->CreateLocalizer(&name, nullptr, nullptr, localizer.Put()), oru::rc::kInvalidArgument);
    // One check serves the calls above: none of the refused ones may have stored a localizer.
    EXPECT_FALSE(localizer);
    EXPECT_EQ(manager->Reserved1(), oru::rc::kNotImplemented);
}

TEST_F(LocalizationTest, ReadsAFileOnceAndRetriesFailures) {
    for (int i = 0; i < 5; ++i)
        Create(u"main", kEnglish, oru::rc::kOk);
    EXPECT_EQ(manager->FilesRead(), 1u);

    Create(u"later", kEnglish, oru::rc::kFileNotFound);
    tree.Write("en/later.json", R"({"Hello": "now here"})");
    auto localizer = Create(u"later", kEnglish, oru::rc::kOk);
    EXPECT_EQ(Localize(*localizer, u"Hello"), u"now here");
    // Adds up to one read for main, one for the failed attempt at later and one for its success. A
    // failed attempt therefore counts as a read, and its failure is not cached.
    EXPECT_EQ(manager->FilesRead(), 3u);
}

TEST_F(LocalizationTest, FailsTheNthCreationAndTheNthLocalize) {
    manager->CreateLocalizerFault().SetCode(oru::rc::kAccessDenied);
    // FailNext(2) lets the first call pass, fails the second and then lets calls pass again, so of
    // the three creations only the middle one fails, with the code set above.
    manager->CreateLocalizerFault().FailNext(2);
    auto localizer = Create(u"main", kEnglish, oru::rc::kOk);
    Create(u"main", kEnglish, oru::rc::kAccessDenied);
    auto other = Create(u"main", kGerman, oru::rc::kOk);

    // One counter across all localizers of the manager.
    manager->LocalizeFault().FailNext(2);
    EXPECT_EQ(Localize(*localizer, u"Hello"), u"Hello");
    // The second call overall but the first on this localizer, which proves that the count is
    // shared. No code was set for this fault point, so it fails with kNotFound.
    EXPECT_EQ(Localize(*other, u"Hello", oru::rc::kNotFound), u"untouched");
    EXPECT_EQ(Localize(*localizer, u"Hello"), u"Hello");
    // Passed counts the calls that reached the fault point, the failed one included.
    EXPECT_EQ(manager->LocalizeFault().Passed(), 3u);
}

// Eight threads share one manager, one resolver and one cache, and ask for both languages in turn.
// A mixed-up or half-loaded file would show as a wrong text.
TEST_F(LocalizationTest, ServesManyThreadsAtOnce) {
    auto resolver = MakeObject<FakeResolver>(std::map<std::u16string, std::u16string>{{u"Timestamp", u"now"}});
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Odd threads reset the cache now and then, so reading and caching race with lookups.
                if (t % 2 && i % 10 == 0) manager->ClearCache();
                // Thread and round together pick the language, so at the same i neighbouring
                // threads ask for different files.
                auto localizer = Create(u"main", (i + t) % 2 ? kEnglish : kGerman, oru::rc::kOk, resolver.get());
                const bool english = (i + t) % 2 != 0;
                if (Localize(*localizer, u"Hello") != (english ? u"Hello" : u"Hallo")) ++wrong;
                if (english && Localize(*localizer, u"Stamp") != u"Generated at now.") ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LocalizationTest, ALocalizerOutlivesItsManager) {
    auto localizer = Create(u"main", kEnglish, oru::rc::kOk);
    // Drops the fixture's reference to the manager. The localizer must itself keep whatever
    // Localize needs, the fault point it shares with the manager included.
    manager = nullptr;
    EXPECT_EQ(Localize(*localizer, u"Hello"), u"Hello");
}

TEST_F(LocalizationTest, VerboseManagersWriteTheirErrorsToStandardError) {
    manager->SetVerbose(true);
    ::testing::internal::CaptureStderr();
    Create(u"absent", kEnglish, oru::rc::kFileNotFound);
    // Ends the capture begun above. The two calls belong together: without this one, standard
    // error would stay redirected for the tests that follow.
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("absent.json: file not found"), std::string::npos) << written;
}

} // namespace
} // namespace blockpage::host
