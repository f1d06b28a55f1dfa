/*
 * Keeps a page provider for each feature and language in a ProviderSet and replaces the set as a
 * whole when files change. The constructor builds the first set; after WatchFiles, the watcher's
 * thread runs Reload. ReloadLocked applies the branding, loads the category names, composes the
 * pages and only then publishes the set, so a request sees the last set or the new one, never one
 * half built. What cannot be rebuilt is carried over from the last set and told through Report.
 * mutex_ keeps two rebuilds apart, while readers take current_ without it.
 */
#include "server/responder/provider_table.h"

#include "pages/languages.h"
#include "pages/page_composer.h"
#include "pages/page_error.h"
#include "pages/template_check.h"
#include "pages/text_position.h"
#include "server/responder/e2guardian_query.h"

#include <blockpage_host/language_table.h>
#include <blockpage_host/regular_file.h>
#include <blockpage_host/text.h>

#include <algorithm>
#include <limits>

#include <set>
#include <system_error>
#include <utility>

namespace blockpage::server {

using namespace blockpage::pages;

namespace {

namespace fs = std::filesystem;

// The index comes from the address, so feature must be an element of Features() itself; a copy of
// one would give a meaningless position.
std::size_t FeaturePosition(const FeatureInfo& feature) noexcept {
    return static_cast<std::size_t>(&feature - Features().data());
}

// "anti-phishing (en): the module gave no provider: ..." -> "the module gave no provider: ...", so that
// one broken template gives one line for all its languages.
std::string WithoutOwner(const std::string& message) {
    const std::size_t end = message.find("): ");
    return end == std::string::npos ? message : message.substr(end + 3);
}

// A trouble of the branding file: what it keeps is the last good branding, not pages.
constexpr std::string_view kBrandingTrouble = "branding: ";

std::string KeptLine(const std::string& trouble) {
    // The prefix tells the two kinds apart and is cut off, since the sentence already says it is
    // the branding.
    if (trouble.starts_with(kBrandingTrouble))
        return "kept the last good branding: " + trouble.substr(kBrandingTrouble.size());
    return "kept the last good pages: " + trouble;
}

// Null when no file is configured. A fault throws and so ends the construction of the table,
// unlike in a later reload, which keeps the last good branding.
std::shared_ptr<const Branding> ReadStartBranding(const fs::path& file) {
    if (file.empty()) return nullptr;
    host::Result<Branding> read = ReadBrandingFile(file);
    if (!read) pages::ThrowBadInput(read.Error());
    return std::make_shared<const Branding>(std::move(read).Value());
}

} // namespace

// Languages are compared by address, and row[i] belongs to languages[i]. Null means that the
// language is not in the set or has no page. The set owns the provider, so a caller must hold on
// to the set while using the pointer.
IObject* ProviderSet::Page(const FeatureInfo& feature, const host::Language& language) const noexcept {
    const auto& row = pages[FeaturePosition(feature)];
    for (std::size_t i = 0; i < languages.size() && i < row.size(); ++i) {
        if (languages[i] == &language) return row[i].get();
    }
    return nullptr;
}

// Empty when the page was composed, when an earlier page is kept in its place, and when the
// language is unknown to the set. The static string gives the reference something to refer to in
// that last case.
const std::string& ProviderSet::Failure(const FeatureInfo& feature, const host::Language& language) const noexcept {
    static const std::string kNone;
    const auto& row = failures[FeaturePosition(feature)];
    for (std::size_t i = 0; i < languages.size() && i < row.size(); ++i) {
        if (languages[i] == &language) return row[i];
    }
    return kNone;
}

// Null both for a language outside the set and for one whose category names could not be loaded.
const std::unordered_set<std::uint32_t>* ProviderSet::Categories(const host::Language& language) const noexcept {
    for (std::size_t i = 0; i < languages.size() && i < categories.size(); ++i) {
        if (languages[i] == &language) return categories[i].empty() ? nullptr : &categories[i];
    }
    return nullptr;
}

ProviderTable::ProviderTable(ModuleSession& session, fs::path translations, const host::Language& defaultLanguage,
                             ErrorLog log, fs::path branding)
    : session_(session), translations_(std::move(translations)), defaultLanguage_(defaultLanguage),
      log_(std::move(log)), templatesInside_(host::ResolvedPath(session_.TemplatesFolder())),
      brandingFile_(std::move(branding)), startBranding_(ReadStartBranding(brandingFile_)), watcher_([this] {
          // The watcher looks at the files once while it is being built, when current_ holds no
          // set yet; the logo to watch then comes from startBranding_.
          std::vector<fs::path> files = WatchedFiles(session_, translations_);
          if (brandingFile_.empty()) return files;
          files.push_back(brandingFile_);
          const std::shared_ptr<const ProviderSet> set = current_.load(std::memory_order_acquire);
          const Branding* inForce = set && set->branding ? set->branding.get() : startBranding_.get();
          if (inForce && !inForce->logoFile.empty()) files.push_back(inForce->logoFile);
          return files;
      }) {
    // This first set carries little more than the resources. ReloadLocked reads the last set
    // without a null check, so one has to be in place before it runs.
    const std::lock_guard lock(mutex_);
    auto set = std::make_shared<ProviderSet>();
    set->resources =
        session_.GetProvider<cf::response_provider::IBlockedResourceProviderSource>(nullptr, 0, "placeholders");
    current_.store(std::move(set), std::memory_order_release);
    // Not caught here: what the first load throws ends the construction.
    ReloadLocked();
}

ProviderTable::~ProviderTable() = default;

void ProviderTable::WatchFiles(std::chrono::milliseconds interval, std::function<void()> reloaded) {
    // reloaded is called after each Reload, also one that failed and left the last set in force.
    watcher_.Start(interval, [this, reloaded = std::move(reloaded)] {
        Reload();
        if (reloaded) reloaded();
    });
}

void ProviderTable::Reload() {
    const std::lock_guard lock(mutex_);
    bool complete = false;
    try {
        complete = ReloadLocked();
    } catch (const std::exception& error) {
        // ReloadLocked stores its set at the very end, so after an exception current_ is still the
        // last one, and complete is still false for counted_.
        log_(std::string("the reload failed; the last providers serve on: ") + error.what());
    }
    if (counted_) counted_(complete);
}

std::vector<fs::path> ProviderTable::WatchedFiles(const ModuleSession& session, const fs::path& translations) {
    std::vector<fs::path> files;
    for (const FeatureInfo& feature : Features())
        files.push_back(session.TemplatePath(feature.feature));
    std::error_code error;
    // Folders are listed along with their files, so that one that comes or goes is noticed. The
    // inner walk has its own error code: a folder that cannot be read is passed over without
    // ending the outer walk.
    for (fs::directory_iterator folder(translations, error), end; !error && folder != end; folder.increment(error)) {
        std::error_code fileError;
        if (!folder->is_directory(fileError)) continue;
        files.push_back(folder->path());
        for (fs::directory_iterator file(folder->path(), fileError); !fileError && file != end;
             file.increment(fileError)) {
            files.push_back(file->path());
        }
    }
    return files;
}

bool ProviderTable::ReloadLocked() {
    // Relaxed is enough, as current_ is stored only under mutex_, which this thread holds.
    const std::shared_ptr<const ProviderSet> last = current_.load(std::memory_order_relaxed);
    const bool first = std::exchange(first_, false);
    std::error_code listError;
    std::vector<const host::Language*> languages = LanguagesIn(translations_, listError);
    const std::string folder = host::PathToUtf8(translations_);
    if (!first) {
        // The whole last set serves on rather than one the start would refuse.
        std::string whole;
        if (listError) {
            whole = "the translations folder " + folder + " cannot be listed: " + listError.message();
        } else if (std::find(languages.begin(), languages.end(), &defaultLanguage_) == languages.end()) {
            whole = "the translations folder " + folder + " has no folder for the default language " +
                    defaultLanguage_.folder;
        }
        if (!whole.empty()) {
            // The earlier troubles are kept because nothing was checked again in this run. With
            // the new one alone, Report would log all the others as recovered.
            std::set<std::string> troubles = troubles_;
            troubles.insert(whole);
            Report(std::move(troubles));
            return false;
        }
    }
    std::set<std::string> troubles;
    // A language whose folder went (a deploy that swaps folders) keeps its last pages.
    std::set<const host::Language*> gone;
    // Does nothing in the first load, where the last set has no languages.
    for (const host::Language* language : last->languages) {
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(language);
            gone.insert(language);
            troubles.insert(language->folder + ": its folder in " + folder + " is gone");
        }
    }
    const auto& order = host::LanguageTable::Default().All();
    // The pointers lead into the table's own array, so their distance from its start is the
    // table's order. This puts the languages appended above back in their places.
    std::sort(languages.begin(), languages.end(), [&order](const host::Language* a, const host::Language* b) {
        return a - order.data() < b - order.data();
    });

    auto set = std::make_shared<ProviderSet>();
    set->resources = last->resources;
    set->generation = last->generation + 1;
    set->languages = std::move(languages);
    set->branding = first ? startBranding_ : last->branding;
    bool brandingRead = true;
    if (!first && !brandingFile_.empty()) {
        // A branding file with a fault keeps the last good branding (its texts and its logo).
        host::Result<Branding> read = ReadBrandingFile(brandingFile_);
        if (read) {
            set->branding = std::make_shared<const Branding>(std::move(read).Value());
        } else {
            troubles.insert(std::string(kBrandingTrouble) + read.Error());
            brandingRead = false;
        }
    }
    // The branding's texts stand in for the translations' (the cache is cleared with it).
    session_.GetHost().GetLocalizationManager().SetOverrides(
        set->branding ? BrandingOverrides(*set->branding, session_.ProductType()) : host::TextOverrides());
    // Has to come before the Load calls below, or they could answer with names from before the
    // change.
    session_.GetHost().GetCategoryViewFactory().ClearCache();
    // The English names are the ones filters give; a folder without them maps no name (pages still compose).
    const host::CategoryViewFactory::Loaded english = session_.GetHost().GetCategoryViewFactory().Load("en");
    if (english.names) {
        // emplace keeps the first id when two names shorten to the same key.
        for (const auto& [id, name] : *english.names)
            set->categoryIds.emplace(CategoryNameKey(host::Utf16ToUtf8(name)), id);
    }
    for (const host::Language* language : set->languages) {
        const host::CategoryViewFactory::Loaded names =
            session_.GetHost().GetCategoryViewFactory().Load(language->folder);
        // Added even when no names were loaded, so that categories stays in step with languages;
        // Categories turns an empty entry into null.
        auto& ids = set->categories.emplace_back();
        if (names.names) {
            for (const auto& entry : *names.names)
                ids.insert(entry.first);
        }
    }
    // Messages already told in this run. A template fault that hits three languages gives one
    // line, which names the first of them.
    std::set<std::string> logged;
    bool complete = gone.empty() && brandingRead;
    for (const FeatureInfo& feature : Features()) {
        auto& row = set->pages[FeaturePosition(feature)];
        auto& failures = set->failures[FeaturePosition(feature)];
        const std::string refusal = TemplateRefusal(feature);
        // A template that leads out of its folder is refused, and the start with it.
        if (first && refusal.find(host::kLinkRefused) != std::string::npos) pages::ThrowFailure(refusal);
        for (const host::Language* language : set->languages) {
            if (gone.contains(language)) {
                // Page and failure are both carried over, so a language that had no page before
                // still says why.
                row.emplace_back(last->Page(feature, *language));
                failures.push_back(last->Failure(feature, *language));
                continue;
            }
            try {
                // Thrown inside the try so that a refused template takes the same path as a
                // provider that failed: the last page is kept, where there is one.
                if (!refusal.empty()) pages::ThrowFailure(refusal);
                row.push_back(GetFeatureProvider(session_, feature, *language));
                failures.emplace_back();
            } catch (const std::exception& error) {
                complete = false;
                // Null in the first load, and for a language that has just appeared or never had a
                // page for this feature.
                IObject* kept = last->Page(feature, *language);
                row.emplace_back(kept); // a reference of its own
                const std::string message = WithoutOwner(error.what());
                // So is a translation or category file.
                if (first && message.find(host::kLinkRefused) != std::string::npos) {
                    pages::ThrowFailure(std::string(feature.name) + " (" + language->folder + "): " + message);
                }
                // A failure is recorded only where there is no page to show, as a kept page still
                // answers requests.
                failures.push_back(kept ? std::string() : message);
                if (logged.insert(message).second) {
                    const std::string trouble = std::string(feature.name) + " (" + language->folder + "): " + message;
                    if (kept) {
                        troubles.insert(trouble);
                    } else {
                        // Logged directly and not put among the troubles, whose lines say that the
                        // last good pages were kept. It is therefore repeated at each reload that
                        // fails in this way.
                        log_("no page: " + trouble);
                    }
                }
            }
        }
    }
    Report(std::move(troubles));
    // A request that took the last set keeps it (and its providers) alive until it has answered.
    const unsigned long long generation = set->generation;
    current_.store(std::move(set), std::memory_order_release);
    // Stored after the set, with release: a thread that reads the new number with acquire also
    // finds this set, or a later one, in current_.
    generation_.store(generation, std::memory_order_release);
    return complete;
}

// Returns why the feature's template must not be used, or an empty string when it may be tried. It
// reads the file afresh at each call and keeps nothing.
std::string ProviderTable::TemplateRefusal(const FeatureInfo& feature) const {
    const fs::path file = session_.TemplatePath(feature.feature);
    const host::FileContent content =
        host::ReadRegularFile(file, std::numeric_limits<std::uintmax_t>::max(), &templatesInside_);
    // Tested ahead of the result, so that a link out of the templates folder is named here and not
    // left to the module.
    if (content.outside) return content.error;
    // Any other fault of the file is the module's to tell, when it reads it.
    if (oru::Failed(content.result)) return {};
    // An empty template (one truncated mid-deploy) would give empty pages.
    if (content.bytes.empty()) return "the template " + host::PathToUtf8(file) + " is empty";
    // What blockpage check reports as an error (a token left on every page as text, a javascript: link, a verdict
    // text where escaping does not keep it inert) is not published; the first one is named.
    for (const pages::Finding& finding : pages::CheckTemplate(feature, content.bytes)) {
        if (finding.severity != pages::Severity::kError) continue;
        // The finding gives a byte offset; line and column are worked out from the same bytes that
        // were checked.
        const pages::TextPosition at = pages::PositionOf(content.bytes, finding.offset);
        return "blockpage check finds an error in the template " + host::PathToUtf8(file) + ":" +
               std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + finding.message;
    }
    return {};
}

// Logs what changed since the last report. With A and B known and B and C given, C is logged as
// new, A as recovered, and B is passed over. When sayAgain_ is set, B is logged once more; the
// exchange clears the flag, so one request repeats the lines once.
void ProviderTable::Report(std::set<std::string> troubles) {
    const bool again = sayAgain_.exchange(false);
    for (const std::string& trouble : troubles) {
        if (again || !troubles_.contains(trouble)) log_(KeptLine(trouble));
    }
    for (const std::string& trouble : troubles_) {
        if (!troubles.contains(trouble)) log_("recovered: " + trouble);
    }
    // The new troubles become the state that the next report is compared with.
    troubles_ = std::move(troubles);
}

} // namespace blockpage::server
