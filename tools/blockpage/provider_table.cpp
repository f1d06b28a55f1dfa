/*
 * Builds complete sets of providers and publishes each through an atomic pointer, so that requests
 * read one without a lock. The constructor and both reloads take the mutex, record the state of
 * the watched files and call ReloadLocked, which fills a new set, falling back on the previous one
 * where a provider fails. The replaced set moves to retired_, and ReloadIfChanged frees it once it
 * is old enough.
 */
#include "provider_table.h"

#include "languages.h"
#include "page_composer.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

// Counted from the replacement and checked only when ReloadIfChanged runs, so a set can live
// longer than this.
constexpr auto kRetiredSetLifetime = std::chrono::seconds(10);

// The feature must be an element of Features() itself: the position comes from its address, so a
// copy would give a meaningless index.
std::size_t FeaturePosition(const FeatureInfo& feature) noexcept {
    return static_cast<std::size_t>(&feature - Features().data());
}

// "anti-phishing (en): the module gave no provider: ..." -> "the module gave no provider: ...", so that
// one broken template gives one line for all its languages.
std::string WithoutOwner(const std::string& message) {
    const std::size_t end = message.find("): ");
    return end == std::string::npos ? message : message.substr(end + 3);
}

} // namespace

// Languages are matched by address, so the caller passes the host table's own object. The pointer
// returned is borrowed from this set; a language without a folder gives null.
IObject* ProviderSet::Page(const FeatureInfo& feature, const host::Language& language) const noexcept {
    const auto& row = pages[FeaturePosition(feature)];
    for (std::size_t i = 0; i < languages.size() && i < row.size(); ++i) {
        if (languages[i] == &language) return row[i].get();
    }
    return nullptr;
}

const std::string& ProviderSet::Failure(const FeatureInfo& feature, const host::Language& language) const noexcept {
    // Static because a reference to it is returned.
    static const std::string kNone;
    const auto& row = failures[FeaturePosition(feature)];
    for (std::size_t i = 0; i < languages.size() && i < row.size(); ++i) {
        if (languages[i] == &language) return row[i];
    }
    return kNone;
}

ProviderTable::ProviderTable(ModuleSession& session, fs::path templates, fs::path translations, ErrorLog log)
    : session_(session), templates_(std::move(templates)), translations_(std::move(translations)),
      log_(std::move(log)) {
    const std::lock_guard lock(mutex_);
    auto set = std::make_unique<ProviderSet>();
    set->resources =
        session_.GetProvider<cf::response_provider::IBlockedResourceProviderSource>(nullptr, 0, "placeholders");
    // ReloadLocked reads the previous set through current_, so this first one, with placeholders
    // but no pages, must be in place before the call.
    current_.store(set.get(), std::memory_order_release);
    owned_ = std::move(set);
    files_ = LookAtFiles();
    ReloadLocked();
}

ProviderTable::~ProviderTable() = default;

void ProviderTable::Reload() {
    const std::lock_guard lock(mutex_);
    // Looked at before loading: a file that changes during the load then differs from this record
    // at the next check and causes another reload.
    files_ = LookAtFiles();
    ReloadLocked();
}

void ProviderTable::ReloadIfChanged() {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Done before the early return below, so old sets are freed even when no file has changed.
    std::erase_if(retired_, [now](const auto& retired) { return now - retired.second > kRetiredSetLifetime; });
    std::vector<FileState> files = LookAtFiles();
    if (files == files_) return;
    files_ = std::move(files);
    ReloadLocked();
}

std::vector<ProviderTable::FileState> ProviderTable::LookAtFiles() const {
    std::vector<FileState> files;
    const auto add = [&files](const fs::path& path) {
        std::error_code error;
        FileState state{path, fs::last_write_time(path, error), 0};
        // A file that cannot be read gets fixed values instead of being left out, so its loss and
        // its return both count as changes.
        if (error) state.time = {};
        state.size = fs::file_size(path, error);
        if (error) state.size = static_cast<std::uintmax_t>(-1);
        files.push_back(std::move(state));
    };
    for (const FeatureInfo& feature : Features())
        add(session_.TemplatePath(feature.feature));
    std::error_code error;
    for (fs::directory_iterator folder(translations_, error), end; !error && folder != end; folder.increment(error)) {
        std::error_code fileError;
        if (!folder->is_directory(fileError)) continue;
        // The folder is recorded as well as its files, so that an empty one coming or going is
        // noticed.
        add(folder->path());
        for (fs::directory_iterator file(folder->path(), fileError); !fileError && file != end;
             file.increment(fileError)) {
            add(file->path());
        }
    }
    // Directory iteration has no fixed order; without sorting, unchanged files could compare as
    // different.
    std::sort(files.begin(), files.end(), [](const FileState& a, const FileState& b) { return a.path < b.path; });
    return files;
}

// Call with mutex_ held and current_ set.
void ProviderTable::ReloadLocked() {
    const ProviderSet& last = *current_.load(std::memory_order_relaxed);
    auto set = std::make_unique<ProviderSet>();
    // The placeholder provider is carried over from set to set, not asked for again.
    set->resources = last.resources;
    set->languages = LanguagesIn(translations_);
    // Both caches are emptied before the first provider is requested, so that the new ones are not
    // built from old texts.
    session_.GetHost().GetLocalizationManager().ClearCache();
    session_.GetHost().GetCategoryViewFactory().ClearCache();
    std::set<std::string> logged;
    for (const FeatureInfo& feature : Features()) {
        auto& row = set->pages[FeaturePosition(feature)];
        auto& failures = set->failures[FeaturePosition(feature)];
        // Success and failure each add one entry to row and one to failures, which keeps both in
        // step with languages.
        for (const host::Language* language : set->languages) {
            try {
                row.push_back(GetFeatureProvider(session_, feature, *language));
                failures.emplace_back();
            } catch (const std::exception& error) {
                IObject* kept = last.Page(feature, *language);
                row.emplace_back(kept); // a reference of its own
                const std::string message = WithoutOwner(error.what());
                failures.push_back(kept ? std::string() : message);
                // The set spans all features and languages of this reload, so the line names only
                // the first pair that met the message.
                if (logged.insert(message).second) {
                    log_(std::string(kept ? "kept the last good pages: " : "no page: ") + std::string(feature.name) +
                         " (" + language->folder + "): " + message);
                }
            }
        }
    }
    // Pairs with the acquire in Current(): a reader that sees the pointer sees the filled set. The
    // old set's age starts after this, when new readers can no longer get it.
    current_.store(set.get(), std::memory_order_release);
    if (owned_) retired_.emplace_back(std::move(owned_), std::chrono::steady_clock::now());
    owned_ = std::move(set);
}

} // namespace blockpage::tool
