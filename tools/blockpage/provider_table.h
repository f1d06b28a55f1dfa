// The providers the server composes with: one per feature and language with a translation folder, obtained
// once and shared by every thread, and one of placeholders. A reload obtains them afresh; a provider that
// fails to come keeps the last good one serving, and its failure is logged once.
#pragma once

#include "features.h"
#include "session.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace blockpage::tool {

// One generation of providers; never changed once published.
struct ProviderSet {
    std::vector<const host::Language*> languages; // with a translation folder, in the host table's order
    // [feature's position in Features()][position in languages]; null where the provider never came.
    std::array<std::vector<oru::objptr_t<IObject>>, features::kCount> pages;
    // Why a null entry of pages has no provider: the module's answer when it was asked.
    std::array<std::vector<std::string>, features::kCount> failures;
    oru::objptr_t<IBlockedResourceProvider> resources;

    IObject* Page(const FeatureInfo& feature, const host::Language& language) const noexcept;
    const std::string& Failure(const FeatureInfo& feature, const host::Language& language) const noexcept;
};

class ProviderTable {
public:
    using ErrorLog = std::function<void(const std::string&)>;

    ProviderTable(ModuleSession& session, std::filesystem::path templates, std::filesystem::path translations,
                  ErrorLog log);
    ~ProviderTable();
    ProviderTable(const ProviderTable&) = delete;
    ProviderTable& operator=(const ProviderTable&) = delete;

    // The set in force: one atomic load, no write.
    const ProviderSet& Current() const noexcept { return *current_.load(std::memory_order_acquire); }

    // Obtains every provider afresh (translations and categories read again).
    void Reload();
    // Reloads when a template or translation file changed (time or size), a file or folder came or went.
    void ReloadIfChanged();

private:
    struct FileState {
        std::filesystem::path path;
        std::filesystem::file_time_type time;
        std::uintmax_t size;
        bool operator==(const FileState&) const = default;
    };
    std::vector<FileState> LookAtFiles() const;
    void ReloadLocked();

    ModuleSession& session_;
    const std::filesystem::path templates_;
    const std::filesystem::path translations_;
    ErrorLog log_;

    std::mutex mutex_; // reloads only; requests never take it
    std::vector<FileState> files_;
    std::atomic<const ProviderSet*> current_{nullptr};
    std::unique_ptr<ProviderSet> owned_;
    // Sets replaced by a reload, kept until no request can still be composing with them: a request looks its
    // provider up and composes at once, within microseconds.
    std::vector<std::pair<std::unique_ptr<ProviderSet>, std::chrono::steady_clock::time_point>> retired_;
};

} // namespace blockpage::tool
