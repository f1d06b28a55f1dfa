// The host's localization manager: localizers over translation files, one folder per language and one JSON
// file per localization name: <root>/<language folder>/<localization name>.json.
#pragma once

#include <blockpage_host/error_report.h>
#include <blockpage_host/fault_point.h>
#include <blockpage_host/language_table.h>
#include <blockpage_host/object.h>
#include <blockpage_host/translation.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace blockpage::host {

// Texts that stand in for the translation files' own, by language folder ("de"): each key given is the text of
// that key in every file of the folder, and files that lack the key gain it (a product name given once for all
// of a language's features). The texts are read as a translation's are.
using TextOverrides = std::map<std::string, std::map<std::u16string, std::u16string>, std::less<>>;

class LocalizationManager final : public Object<localization_manager::ILocalizationManager> {
public:
    // Without instrumentation neither CreateLocalizer nor any localizer's Localize passes a fault point.
    explicit LocalizationManager(std::filesystem::path root, LanguageTable languages = LanguageTable::Default(),
                                 bool instrumented = true);

    oru::ResultCode ORU_CALL Reserved1() override { return oru::rc::kNotImplemented; }

    // language points to the host's language value; its first 32-bit word is the language code. The
    // localizer keeps its own reference to resolver (which may be null: variables then stay as written).
    // Failures: null arguments 0x80000046, an unknown language code or a localization name that is not a
    // plain file name 0x8000004C / 0x80000046, and the file errors of Translation::Read; LastError() says
    // what went wrong.
    oru::ResultCode ORU_CALL CreateLocalizer(const oru::string16_t* localizationName, const void* language,
                                             IVariableResolver* resolver, ILocalizer** localizer) override;

    // The parsed file of a localization name in a language folder, from the cache or read now. Failures
    // are not cached, so a file fixed on disk is picked up by the next request.
    Translation::Loaded Load(std::string_view folder, std::u16string_view localizationName);
    // Forgets every parsed file; localizers created before keep theirs.
    void ClearCache();
    // The texts that stand in for the files' own from now on (the cache is cleared); localizers created before
    // keep theirs.
    void SetOverrides(TextOverrides overrides);
    // Files parsed so far (cache hits do not count).
    std::uint64_t FilesRead() const noexcept { return filesRead_.load(std::memory_order_acquire); }

    FaultPoint& CreateLocalizerFault() noexcept { return createFault_; }
    // Shared by every localizer of this manager.
    FaultPoint& LocalizeFault() noexcept { return localizeFault_; }

    std::string LastError() const { return errors_.Last(); }
    std::uint64_t ErrorCount() const { return errors_.Count(); }
    void SetVerbose(bool verbose) noexcept { errors_.SetVerbose(verbose); }
    // Translation files larger than this are refused (set before the first lookup).
    void SetFileSizeLimit(std::uintmax_t bytes) noexcept { sizeLimit_ = bytes; }

    const std::filesystem::path& Root() const noexcept { return root_; }
    const LanguageTable& Languages() const noexcept { return languages_; }
    bool Instrumented() const noexcept { return instrumented_; }

private:
    struct CacheKey {
        std::string folder;
        std::u16string name;
    };
    struct CacheKeyView {
        std::string_view folder;
        std::u16string_view name;
    };
    // Orders keys and views of keys alike, so that a lookup needs no copy of the name.
    struct CacheKeyLess {
        using is_transparent = void;
        static CacheKeyView View(const CacheKey& key) noexcept { return {key.folder, key.name}; }
        static CacheKeyView View(const CacheKeyView& key) noexcept { return key; }
        template <class A, class B> bool operator()(const A& a, const B& b) const noexcept {
            const CacheKeyView x = View(a);
            const CacheKeyView y = View(b);
            return x.folder < y.folder || (x.folder == y.folder && x.name < y.name);
        }
    };

    ~LocalizationManager() override = default;

    const std::filesystem::path root_;
    const std::filesystem::path resolvedRoot_; // root_ with every link resolved when made: files stay inside it
    std::uintmax_t sizeLimit_ = kDefaultFileSizeLimit;
    const LanguageTable languages_;
    const bool instrumented_;
    std::mutex mutex_;
    std::map<CacheKey, std::shared_ptr<const Translation>, CacheKeyLess> cache_;
    std::shared_ptr<const TextOverrides> overrides_; // under mutex_; null for none
    std::atomic<std::uint64_t> filesRead_{0};
    FaultPoint createFault_{oru::rc::kUnspecified};
    FaultPoint localizeFault_{oru::rc::kNotFound};
    ErrorReport errors_{"localization"};
};

} // namespace blockpage::host
