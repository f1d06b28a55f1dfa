// The providers the server composes with: one per feature and language with a translation folder, obtained
// once and shared by every thread, and one of placeholders. A reload obtains them afresh as a new set; a set
// lives as long as a request holds it.
#pragma once

#include "pages/feature_list.h"
#include "pages/session.h"
#include "server/responder/branding_file.h"
#include "server/responder/file_watcher.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace blockpage::server {

// One generation of providers; never changed once published.
struct ProviderSet {
    std::vector<const host::Language*> languages; // with a translation folder, in the host table's order
    // [feature's position in Features()][position in languages]; null where the provider never came.
    std::array<std::vector<oru::objptr_t<IObject>>, features::kCount> pages;
    // Why a null entry of pages has no provider: the module's answer when it was asked.
    std::array<std::vector<std::string>, features::kCount> failures;
    oru::objptr_t<IBlockedResourceProvider> resources;
    // The English category names (en/categories.json) as CategoryNameKey makes them, to their ids: the names a
    // filter such as e2guardian gives.
    std::unordered_map<std::string, std::uint32_t> categoryIds;
    // [position in languages]: the ids of the language's categories.json; empty where it gave none.
    std::vector<std::unordered_set<std::uint32_t>> categories;
    unsigned long long generation = 0; // counts the sets published
    // The branding the pages were obtained with (its texts are in their translations); null without a file.
    std::shared_ptr<const Branding> branding;

    IObject* Page(const pages::FeatureInfo& feature, const host::Language& language) const noexcept;
    const std::string& Failure(const pages::FeatureInfo& feature, const host::Language& language) const noexcept;
    // The category ids a language's pages can name; null when its categories.json gave none.
    const std::unordered_set<std::uint32_t>* Categories(const host::Language& language) const noexcept;
};

class ProviderTable {
public:
    using ErrorLog = std::function<void(const std::string&)>;

    // Obtains the placeholder provider and a provider per feature and language, with the branding file's texts
    // over the translations' when one is given. Throws a PageError when the placeholder provider does not come or
    // the branding file has a fault. The default language's folder must be there (the caller checked it).
    ProviderTable(pages::ModuleSession& session, std::filesystem::path translations,
                  const host::Language& defaultLanguage, ErrorLog log, std::filesystem::path branding = {});
    ~ProviderTable();
    ProviderTable(const ProviderTable&) = delete;
    ProviderTable& operator=(const ProviderTable&) = delete;

    // The set in force, owned by the caller as long as it holds it: a reload never frees a set in use.
    std::shared_ptr<const ProviderSet> Current() const noexcept { return current_.load(std::memory_order_acquire); }
    // The generation of the set in force, with no hold on it: an answer that only names it (ICAP's ISTag) touches
    // no shared count that every thread would write.
    unsigned long long Generation() const noexcept { return generation_.load(std::memory_order_acquire); }

    // Obtains every provider afresh (translations and categories read again) and publishes the new set. What a
    // reload cannot replace keeps serving as it was: a provider that fails to come (an unreadable or empty template,
    // invalid JSON, no descriptor left) and the pages of a language whose folder went keep the last good ones; a
    // translations folder that cannot be listed, or that lacks the default language, keeps the whole last set (a
    // set the start would refuse is never served). Each such trouble is logged when it starts ("kept the last good
    // pages: ...") and when it is mended ("recovered: ..."), once. The branding file is read again too: one with a
    // fault keeps the last good branding, said the same way. One reload at a time.
    void Reload();

    // Whether the pages take a branding file (which may give a logo).
    bool Branded() const noexcept { return !brandingFile_.empty(); }

    // Reloads on the watcher's thread whenever a watched file changes (looked at every interval), measured
    // from before the first providers were obtained.
    // reloaded, when given, is called on that thread after each reload (the service manager is told).
    void WatchFiles(std::chrono::milliseconds interval, std::function<void()> reloaded = {});
    // Before WatchFiles: told the result of each reload, true when every provider came (for the metrics).
    void OnReload(std::function<void(bool)> counted) { counted_ = std::move(counted); }
    // Reloads on the watcher's thread soon, changed or not (SIGHUP); the troubles it still finds are said again.
    void ReloadSoon() {
        sayAgain_ = true;
        watcher_.Trigger();
    }

    // The template files and the translation folders and files whose change calls for a reload.
    static std::vector<std::filesystem::path> WatchedFiles(const pages::ModuleSession& session,
                                                           const std::filesystem::path& translations);

private:
    bool ReloadLocked(); // whether every provider came
    // Why a feature's template is not to be published (it leads out of the templates folder, it is empty, blockpage
    // check finds an error in it), or empty.
    std::string TemplateRefusal(const pages::FeatureInfo& feature) const;
    // Logs the troubles that started (or all, when asked to say them again) and the ones that ended since the last
    // reload.
    void Report(std::set<std::string> troubles);

    pages::ModuleSession& session_;
    const std::filesystem::path translations_;
    const host::Language& defaultLanguage_;
    ErrorLog log_;
    const std::filesystem::path templatesInside_; // the templates folder with its links resolved, once
    std::function<void(bool)> counted_;
    std::mutex mutex_;               // reloads only; requests never take it
    std::set<std::string> troubles_; // what the last reload could not replace, as logged
    bool first_ = true;
    std::atomic<bool> sayAgain_{false};
    const std::filesystem::path brandingFile_;
    // The branding read at the start, before the first set: the watcher looks at its logo from the first look on.
    const std::shared_ptr<const Branding> startBranding_;
    std::atomic<std::shared_ptr<const ProviderSet>> current_;
    std::atomic<unsigned long long> generation_{0};
    // Last: it looks at the files before the first set is obtained, and its thread ends before the rest goes.
    FileWatcher watcher_;
};

} // namespace blockpage::server
