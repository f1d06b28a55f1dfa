#include <blockpage_host/localization_manager.h>

#include "boundary_guard.h"

#include <blockpage_host/text.h>

#include <oru/basic_string.h>

#include "localizer.h"

#include <cstring>
#include <string>

namespace blockpage::host {

namespace {

// A localization name names one file inside the language folder: no separators, no drive, no dot folders.
bool IsPlainFileName(std::u16string_view name) noexcept {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t unit : name) {
        // Rejecting these units keeps the name within the language folder: "..\x" fails at the
        // backslash and "c:x" at the colon.
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit == 0) return false;
    }
    return true;
}

} // namespace

LocalizationManager::LocalizationManager(std::filesystem::path root, LanguageTable languages, bool instrumented)
    : root_(std::move(root)), resolvedRoot_(ResolvedPath(root_)), languages_(std::move(languages)),
      instrumented_(instrumented) {}

Translation::Loaded LocalizationManager::Load(std::string_view folder, std::u16string_view localizationName) {
    Translation::Loaded loaded;
    if (!IsPlainFileName(localizationName)) {
        loaded.result = oru::rc::kInvalidArgument;
        loaded.error = "localization name \"" + Utf16ToUtf8(localizationName) + "\" is not a plain file name";
        return loaded;
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(CacheKeyView{folder, localizationName});
        if (it != cache_.end()) {
            loaded.translation = it->second;
            return loaded;
        }
    }
    // Parsed outside the lock; when two threads read the same file at once the first to finish is kept.
    const std::filesystem::path file =
        root_ / PathFromUtf8(folder) / PathFromUtf8(Utf16ToUtf8(localizationName) + ".json");
    // A root that could not be resolved when the manager was made (not there yet) is resolved now.
    const std::filesystem::path inside = resolvedRoot_.empty() ? ResolvedPath(root_) : resolvedRoot_;
    loaded = Translation::Read(file, sizeLimit_, &inside);
    filesRead_.fetch_add(1, std::memory_order_acq_rel);
    if (oru::Failed(loaded.result)) return loaded;
    std::lock_guard lock(mutex_);
    if (overrides_) {
        if (const auto texts = overrides_->find(folder); texts != overrides_->end() && !texts->second.empty())
            loaded.translation = Translation::WithTexts(*loaded.translation, texts->second);
    }
    auto [it, inserted] =
        cache_.try_emplace(CacheKey{std::string(folder), std::u16string(localizationName)}, loaded.translation);
    if (!inserted) loaded.translation = it->second;
    return loaded;
}

void LocalizationManager::ClearCache() {
    std::lock_guard lock(mutex_);
    // Localizers already created hold their own reference to the translation and keep working;
    // later requests read the files again.
    cache_.clear();
}

void LocalizationManager::SetOverrides(TextOverrides overrides) {
    auto made = overrides.empty() ? nullptr : std::make_shared<const TextOverrides>(std::move(overrides));
    std::lock_guard lock(mutex_);
    overrides_ = std::move(made);
    cache_.clear();
}

oru::ResultCode ORU_CALL LocalizationManager::CreateLocalizer(const oru::string16_t* localizationName,
                                                              const void* language, IVariableResolver* resolver,
                                                              ILocalizer** localizer) {
    // Without an output pointer nothing can be handed back. Once it is known to be there it is
    // nulled, so every later failure leaves the caller with null.
    if (!localizer) return oru::rc::kInvalidArgument;
    *localizer = nullptr;
    if (!localizationName || !language) {
        errors_.Set(localizationName ? "CreateLocalizer: no language" : "CreateLocalizer: no localization name");
        return oru::rc::kInvalidArgument;
    }
    // An injected failure returns before any lookup and leaves the error report untouched.
    if (instrumented_ && createFault_.Pass()) return createFault_.Code();
    return Guard(ReportedFailure{errors_, "CreateLocalizer"}, [&] {
        std::uint32_t code = 0;
        // The language pointer must lead to at least four readable bytes holding the code; copying
        // them makes no demand on alignment.
        std::memcpy(&code, language, sizeof(code));
        const Language* found = languages_.FindByCode(code);
        if (!found) {
            errors_.Set("CreateLocalizer: unknown language code " + std::to_string(code));
            return oru::rc::kNotFound;
        }
        Translation::Loaded loaded =
            Load(found->folder, std::u16string_view(localizationName->data(), localizationName->size()));
        if (oru::Failed(loaded.result)) {
            errors_.Set(loaded.error);
            return loaded.result;
        }
        // The localizer gets a counted reference to this manager, so the manager stays alive as
        // long as the localizer does. Detach below hands the new object's reference to the caller,
        // who must release it.
        auto object = MakeObject<Localizer>(oru::objptr_t<LocalizationManager>(this), std::move(loaded.translation),
                                            oru::objptr_t<IVariableResolver>(resolver));
        *localizer = object.Detach();
        return oru::rc::kOk;
    });
}

} // namespace blockpage::host
