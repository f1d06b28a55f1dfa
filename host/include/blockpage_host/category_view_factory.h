// Category views of the host: category names per language from <root>/<language folder>/categories.json,
// one JSON object of decimal category id -> name.
#pragma once

#include <blockpage_host/error_report.h>
#include <blockpage_host/fault_point.h>
#include <blockpage_host/language_table.h>
#include <blockpage_host/object.h>
#include <blockpage_host/regular_file.h>

#include <oru/result_code.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blockpage::host {

using CategoryNames = std::map<std::uint32_t, std::u16string>;

class CategoryViewFactory final : public Object<cf::categorization::wcc_view::ICategoryViewFactory> {
public:
    static constexpr std::string_view kFileName = "categories.json";

    // Without instrumentation neither CreateCategoryView nor any view's GetCategoryRecursive passes a fault point.
    explicit CategoryViewFactory(std::filesystem::path root, LanguageTable languages = LanguageTable::Default(),
                                 bool instrumented = true);

    // manager must not be null (the names do not come through it, but a view belongs to one); language
    // points to the host's language value. Null arguments 0x80000046, an unknown language code
    // 0x8000004C, file errors as for translation files; LastError() says what went wrong.
    oru::ResultCode ORU_CALL CreateCategoryView(localization_manager::ILocalizationManager* manager,
                                                const void* language, ICategoryView** view) override;

    struct Loaded {
        oru::ResultCode result = oru::rc::kOk;
        std::string error;
        std::shared_ptr<const CategoryNames> names;
        // On the read that fills the cache: pairs of keys that name one id ("07" and "7"), in the order the
        // file's keys are taken (sorted); the later key's name is the one kept.
        std::vector<std::pair<std::string, std::string>> duplicates;
    };
    // The names of a language folder, from the cache or read now; failures are not cached.
    Loaded Load(std::string_view folder);
    void ClearCache();
    std::uint64_t FilesRead() const noexcept { return filesRead_.load(std::memory_order_acquire); }

    FaultPoint& CreateViewFault() noexcept { return createFault_; }
    // Shared by every view of this factory.
    FaultPoint& CategoryFault() noexcept { return categoryFault_; }

    bool Instrumented() const noexcept { return instrumented_; }

    std::string LastError() const { return errors_.Last(); }
    std::uint64_t ErrorCount() const { return errors_.Count(); }
    void SetVerbose(bool verbose) noexcept { errors_.SetVerbose(verbose); }
    // Category files larger than this are refused (set before the first lookup).
    void SetFileSizeLimit(std::uintmax_t bytes) noexcept { sizeLimit_ = bytes; }

private:
    ~CategoryViewFactory() override = default;

    const std::filesystem::path root_;
    const std::filesystem::path resolvedRoot_; // root_ with every link resolved when made: files stay inside it
    std::uintmax_t sizeLimit_ = kDefaultFileSizeLimit;
    const LanguageTable languages_;
    const bool instrumented_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const CategoryNames>, std::less<>> cache_;
    std::atomic<std::uint64_t> filesRead_{0};
    FaultPoint createFault_{oru::rc::kUnspecified};
    FaultPoint categoryFault_{oru::rc::kNotFound};
    ErrorReport errors_{"categories"};
};

} // namespace blockpage::host
