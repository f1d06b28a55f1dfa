// The provider table with the module loaded, on a copy of the samples that the cases edit: a broken edit keeps
// the last good providers, language folders that come and go, and a set held by a request outliving reloads.
// The file watcher alone: which changes it sees.
#include "../../support/samples.h"
#include "../../support/scratch_folder.h"
#include "module_responder.h"
#include "pages/feature_list.h"
#include "pages/page_composer.h"
#include "server/responder/file_watcher.h"
#include "server/responder/provider_table.h"

#include <blockpage_host/language_table.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace server = blockpage::server;
namespace pages = blockpage::pages;
namespace tool = blockpage::tool;
using blockpage::host::Language;
using blockpage::host::LanguageTable;
using pages::Feature;

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next reload reads it. Binary mode keeps line ends as given.
void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The lookup's result is dereferenced unchecked, so the folder must be one the default table
// knows. The reference points into that table, which lets the cases compare languages by address.
const Language& Lang(std::string_view folder) {
    return *LanguageTable::Default().FindByFolder(folder);
}

// Over copies of the samples that the cases edit.
class ProviderReload : public blockpage::test::ModuleResponderTest {
protected:
    // Does not call the base SetUp: the table has to be loaded from the scratch copies, so the
    // samples are copied first and Load then gets the copies' folders. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        ASSERT_FALSE(blockpage::test::SamplesFolder().empty()) << "BLOCKPAGE_SAMPLES is not set";
        blockpage::test::CopySamples(scratch_.Path());
        Load(templates_, translations_);
    }

    // The page of the set's provider, composed the way the responder does it.
    static std::string Page(const server::ProviderSet& set, Feature feature, const Language& language) {
        // Returns an empty string both when the set has no provider and when composing fails, so a
        // check that the page is not empty covers the two.
        IObject* provider = set.Page(pages::InfoOf(feature), language);
        if (!provider) return {};
        pages::Verdict verdict;
        verdict.url = "http://t.test/";
        oru::string8_t page;
        if (oru::Failed(pages::ComposeWithProvider(*provider, pages::InfoOf(feature), verdict, page))) return {};
        return std::string(page.data(), page.size());
    }

    // Must stay above the two paths, which are initialised from it in order of declaration.
    blockpage::test::ScratchFolder scratch_{"provider-reload"};
    const fs::path templates_ = scratch_.Path() / "templates";
    const fs::path translations_ = scratch_.Path() / "translations";
};

// Each edit breaks one feature's files, and the reload must still put a new set in force: the
// broken feature keeps its old provider, the others get new ones. The files are then mended, so
// that the next edit starts from good ones.
TEST_F(ProviderReload, ABrokenEditKeepsTheLastGoodProviders) {
    const fs::path html = templates_ / "anti_phishing.html";
    const fs::path json = translations_ / "en" / "anti_phishing.json";
    struct Edit {
        const char* what;
        fs::path file;
        std::function<void()> make;
    };
    const Edit edits[] = {
        {"template removed", html, [&] { fs::remove(html); }},
        {"a folder in the template's place", html,
         [&] {
             fs::remove(html);
             fs::create_directory(html);
         }},
        {"translation cut short", json, [&] { Write(json, "{\"Action\": \"BROKEN\", "); }},
    };
    for (const Edit& edit : edits) {
        const fs::path& file = edit.file;
        // Reads the whole file before the edit destroys it. The lambda closes the stream on
        // return, so no open handle gets in the way of removing the file.
        const std::string saved = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        SCOPED_TRACE(edit.what);
        // Holding the old set keeps its providers alive, so the pointer comparisons below are
        // sound: a new provider cannot land at the address of a released one.
        const auto before = table_->Current();
        IObject* good = before->Page(pages::InfoOf(Feature::kAntiPhishing), Lang("en"));
        ASSERT_NE(good, nullptr);
        // Drops the lines from loading and from earlier edits, so that front() is this reload's
        // first line.
        log_.clear();
        edit.make();
        table_->Reload();
        const auto after = table_->Current();
        EXPECT_NE(after, before);
        // The generation an answer names without holding the set is the set's in force.
        EXPECT_EQ(after->generation, before->generation + 1);
        EXPECT_EQ(table_->Generation(), after->generation);
        // The very same object, not one built again from the broken files. Failure is empty beside
        // it because kept pages still count as served.
        EXPECT_EQ(after->Page(pages::InfoOf(Feature::kAntiPhishing), Lang("en")), good);
        EXPECT_EQ(after->Failure(pages::InfoOf(Feature::kAntiPhishing), Lang("en")), "");
        EXPECT_FALSE(Page(*after, Feature::kAntiPhishing, Lang("en")).empty());
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.front().rfind("kept the last good pages: anti-phishing", 0), 0u) << log_.front();
        // The other features were obtained afresh and serve.
        EXPECT_NE(after->Page(pages::InfoOf(Feature::kAntiMalware), Lang("en")), nullptr);
        // Mended, the feature gets a provider of the new files.
        fs::remove_all(file);
        // remove_all was needed before this because one edit leaves a folder under the file's
        // name, and a stream cannot open a folder for writing.
        Write(file, saved);
        table_->Reload();
        EXPECT_NE(table_->Current()->Page(pages::InfoOf(Feature::kAntiPhishing), Lang("en")), good);
    }
}

TEST_F(ProviderReload, AFeatureThatNeverHadAProviderIsAFailureNamed) {
    fs::remove(templates_ / "anti_malware.html");
    // Drops the table built from good files. A new one has no earlier provider to fall back on, so
    // the missing template shows as a failure instead of a kept page.
    table_ = nullptr;
    log_.clear();
    MakeTable(translations_);
    const auto set = table_->Current();
    EXPECT_EQ(set->Page(pages::InfoOf(Feature::kAntiMalware), Lang("en")), nullptr);
    EXPECT_NE(set->Failure(pages::InfoOf(Feature::kAntiMalware), Lang("en")).find("anti_malware.html"),
              std::string::npos);
    ASSERT_EQ(log_.size(), 1u); // one line for all its languages
    // The line names one language, ar, for the whole feature.
    EXPECT_EQ(log_.front().rfind("no page: anti-malware (ar): ", 0), 0u) << log_.front();
}

TEST_F(ProviderReload, LanguageFoldersThatComeAndGo) {
    // Compares addresses: the set's languages point into the same default table that Lang() reads.
    const auto has = [](const server::ProviderSet& set, std::string_view folder) {
        return std::find(set.languages.begin(), set.languages.end(), &Lang(folder)) != set.languages.end();
    };
    ASSERT_TRUE(has(*table_->Current(), "de"));
    ASSERT_FALSE(has(*table_->Current(), "fr"));
    const std::string german = Page(*table_->Current(), Feature::kWebSiteControl, Lang("de"));
    // A copy of en is a complete folder, so the new language can be served at once. The de folder
    // is moved out of translations but stays in the scratch folder, to be put back further down.
    fs::copy(translations_ / "en", translations_ / "fr", fs::copy_options::recursive);
    fs::rename(translations_ / "de", scratch_.Path() / "de");
    log_.clear();
    table_->Reload();
    const auto set = table_->Current();
    EXPECT_TRUE(has(*set, "fr"));
    EXPECT_FALSE(Page(*set, Feature::kWebSiteControl, Lang("fr")).empty());
    // A folder that went (a deploy that swaps folders) keeps its last pages, said once.
    EXPECT_TRUE(has(*set, "de"));
    EXPECT_EQ(Page(*set, Feature::kWebSiteControl, Lang("de")).size(), german.size());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("kept the last good pages: de: its folder in ", 0), 0u) << log_[0];
    // A reload with de still missing adds no line; a lasting condition is logged when it starts
    // and when it ends.
    table_->Reload();
    EXPECT_EQ(log_.size(), 1u);
    fs::rename(scratch_.Path() / "de", translations_ / "de");
    table_->Reload();
    ASSERT_EQ(log_.size(), 2u);
    // The same text after another prefix: "kept the last good pages: de: ..." comes back as
    // "recovered: de: ...".
    EXPECT_EQ(log_[1], "recovered: " + log_[0].substr(std::string_view("kept the last good pages: ").size()));
}

// Here the fault lies with the translations folder as a whole, so Reload leaves the current set in
// place. Compare the broken single file above, where a new set is made with one provider carried
// over.
TEST_F(ProviderReload, AFolderTheStartWouldRefuseKeepsTheWholeSet) {
    struct Edit {
        const char* what;
        // mend undoes exactly what make did. The edits share the path aside, so it must be free
        // again before the next one runs.
        std::function<void()> make, mend;
        const char* cause;
    };
    const fs::path aside = scratch_.Path() / "aside";
    const Edit edits[] = {
        {"translations folder renamed away", [&] { fs::rename(translations_, aside); },
         [&] { fs::rename(aside, translations_); }, "cannot be listed"},
        {"translations folder replaced by a file",
         [&] {
             fs::rename(translations_, aside);
             Write(translations_, "not a folder");
         },
         [&] {
             fs::remove(translations_);
             fs::rename(aside, translations_);
         },
         "cannot be listed"},
        {"default language's folder removed", [&] { fs::rename(translations_ / "en", aside); },
         [&] { fs::rename(aside, translations_ / "en"); }, "has no folder for the default language en"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        const auto before = table_->Current();
        log_.clear();
        edit.make();
        table_->Reload();
        // Compares the shared pointers, so even an equal set built anew would fail.
        EXPECT_EQ(table_->Current(), before); // not one provider replaced
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_NE(log_[0].find(edit.cause), std::string::npos) << log_[0];
        edit.mend();
        table_->Reload();
        // The first good reload replaces the set again, and the log then holds the refusal
        // followed by its recovery.
        EXPECT_NE(table_->Current(), before);
        ASSERT_EQ(log_.size(), 2u);
        EXPECT_EQ(log_[1].rfind("recovered: ", 0), 0u) << log_[1];
    }
}

// An empty template exists and can be opened, so this is not the case of the removed file:
// emptiness itself has to be treated as a failure, with a log line that says so.
TEST_F(ProviderReload, AnEmptyTemplateKeepsTheLastGoodProvider) {
    const fs::path html = templates_ / "anti_phishing.html";
    const auto before = table_->Current();
    IObject* good = before->Page(pages::InfoOf(Feature::kAntiPhishing), Lang("en"));
    log_.clear();
    fs::resize_file(html, 0);
    table_->Reload();
    EXPECT_EQ(table_->Current()->Page(pages::InfoOf(Feature::kAntiPhishing), Lang("en")), good);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("anti_phishing.html is empty"), std::string::npos) << log_[0];
}

// A request takes the set once and goes on using it while reloads put others in force. Sharing
// ownership through the shared_ptr is what keeps the held set usable.
TEST_F(ProviderReload, ASetHeldByARequestOutlivesReloads) {
    const std::shared_ptr<const server::ProviderSet> held = table_->Current();
    const std::string page = Page(*held, Feature::kAntiMalware, Lang("en"));
    ASSERT_FALSE(page.empty());
    for (int i = 0; i < 3; ++i)
        table_->Reload();
    EXPECT_NE(table_->Current(), held);
    // Still whole: its providers were not released with the table's reference.
    EXPECT_EQ(Page(*held, Feature::kAntiMalware, Lang("en")).size(), page.size());
}

// Calls Changed() directly, without Start, so each look happens at a known point between two
// edits.
TEST(FileWatcher, SeesFilesThatChangeComeAndGo) {
    const blockpage::test::ScratchFolder scratch("provider-reload");
    const fs::path folder = scratch.Path() / "de";
    fs::create_directories(folder);
    Write(folder / "a.json", "{}");
    // The list is made anew by the callback, which is how files that appear in the folder come to
    // be watched. The template's path is listed even while it is missing, so its arrival counts as
    // a change.
    server::FileWatcher watcher([&] {
        std::vector<fs::path> files{scratch.Path() / "template.html", folder};
        std::error_code error;
        // Uses the error_code forms, so a folder that is gone ends the loop instead of throwing;
        // the last steps remove it.
        for (fs::directory_iterator file(folder, error), end; !error && file != end; file.increment(error))
            files.push_back(file->path());
        return files;
    });
    struct Step {
        const char* what;
        std::function<void()> change;
        bool seen;
    };
    // The steps build on each other and their order matters: a change is reported once, and the
    // next look without an edit must report none. The growing file goes from 2 bytes to 8, so its
    // size differs even if both writes get the same timestamp.
    const Step steps[] = {
        {"nothing", [] {}, false},
        {"a file appears", [&] { Write(folder / "b.json", "{}"); }, true},
        {"looked at again", [] {}, false},
        {"a file grows", [&] { Write(folder / "a.json", "{\"k\": 1}"); }, true},
        {"a watched file that was missing appears", [&] { Write(scratch.Path() / "template.html", "x"); }, true},
        {"a file goes", [&] { fs::remove(folder / "b.json"); }, true},
        {"the folder goes", [&] { fs::remove_all(folder); }, true},
        {"still gone", [] {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(watcher.Changed(), step.seen);
    }
}

TEST(FileWatcher, TriggerRunsTheActionOnItsThread) {
    const blockpage::test::ScratchFolder scratch("provider-reload");
    server::FileWatcher watcher([] { return std::vector<fs::path>{}; });
    std::mutex mutex;
    std::condition_variable ran;
    int runs = 0;
    std::thread::id actionThread;
    // With an hour as the interval and no files to watch, a run within the 30 seconds waited below
    // must come from Trigger().
    watcher.Start(std::chrono::hours(1), [&] {
        // runs and actionThread are written on the watcher's thread and read on the test's, so
        // both sides hold the mutex.
        const std::lock_guard lock(mutex);
        ++runs;
        actionThread = std::this_thread::get_id();
        ran.notify_all();
    });
    watcher.Trigger();
    std::unique_lock lock(mutex);
    // The predicate covers an action that ran before the wait began, when its notification would
    // have been missed. The time limit turns a watcher that does not run it into a failure instead
    // of a hang.
    ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(30), [&] { return runs == 1; }));
    EXPECT_NE(actionThread, std::this_thread::get_id());
    // Released before stopping: an action waiting for this mutex could not finish while the test
    // holds it and waits for the thread.
    lock.unlock();
    watcher.Stop(); // and the destructor waits for the thread
}

} // namespace
