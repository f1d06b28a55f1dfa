#include <blockpage_host/category_view_factory.h>

#include "boundary_guard.h"

#include <blockpage_host/text.h>

#include "category_view.h"
#include "json_string_table.h"

#include <charconv>
#include <cstring>
#include <map>
#include <string>

namespace blockpage::host {

namespace {

// Decimal digits only, within 32 bits: "7", "1024"; not "+7", "0x10", " 7" or "".
bool ParseCategoryId(const std::string& text, std::uint32_t& id) noexcept {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    // The whole text must be consumed: "12a" yields 12 but stops at the a, and 4294967296 is out
    // of range for 32 bits.
    return error == std::errc() && stop == end;
}

} // namespace

CategoryViewFactory::CategoryViewFactory(std::filesystem::path root, LanguageTable languages, bool instrumented)
    : root_(std::move(root)), resolvedRoot_(ResolvedPath(root_)), languages_(std::move(languages)),
      instrumented_(instrumented) {}

CategoryViewFactory::Loaded CategoryViewFactory::Load(std::string_view folder) {
    Loaded loaded;
    {
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(folder);
        if (it != cache_.end()) {
            loaded.names = it->second;
            return loaded;
        }
    }
    const std::filesystem::path file = root_ / PathFromUtf8(folder) / PathFromUtf8(kFileName);
    // A root that could not be resolved when the factory was made (not there yet) is resolved now.
    const std::filesystem::path inside = resolvedRoot_.empty() ? ResolvedPath(root_) : resolvedRoot_;
    JsonStringTable table = ReadJsonStringTable(file, sizeLimit_, &inside);
    filesRead_.fetch_add(1, std::memory_order_acq_rel);
    if (oru::Failed(table.result)) {
        loaded.result = table.result;
        loaded.error = std::move(table.error);
        return loaded;
    }
    auto names = std::make_shared<CategoryNames>();
    for (const std::string& key : table.duplicates)
        loaded.duplicates.emplace_back(key, key);
    std::map<std::uint32_t, const std::string*> keys;
    for (const auto& [key, value] : table.entries) {
        std::uint32_t id = 0;
        auto name = Utf8ToUtf16(value);
        if (!ParseCategoryId(key, id) || !name) {
            loaded.result = kInvalidType;
            loaded.error =
                PathToUtf8(file) + ": \"" + Shorten(key, 160) + "\" is not a decimal category id with a UTF-8 name";
            return loaded;
        }
        const auto [earlier, first] = keys.try_emplace(id, &key);
        if (!first) {
            loaded.duplicates.emplace_back(*earlier->second, key);
            earlier->second = &key;
        }
        names->insert_or_assign(id, std::move(*name));
    }
    std::lock_guard lock(mutex_);
    // When two threads read the same file at once the first to finish is kept.
    loaded.names = cache_.try_emplace(std::string(folder), std::move(names)).first->second;
    return loaded;
}

void CategoryViewFactory::ClearCache() {
    std::lock_guard lock(mutex_);
    // Views already created keep their names, since each holds its own shared pointer to the
    // table.
    cache_.clear();
}

oru::ResultCode ORU_CALL CategoryViewFactory::CreateCategoryView(localization_manager::ILocalizationManager* manager,
                                                                 const void* language, ICategoryView** view) {
    if (!view) return oru::rc::kInvalidArgument;
    *view = nullptr;
    if (!manager || !language) {
        errors_.Set(manager ? "CreateCategoryView: no language" : "CreateCategoryView: no localization manager");
        return oru::rc::kInvalidArgument;
    }
    if (instrumented_ && createFault_.Pass()) return createFault_.Code();
    return Guard(ReportedFailure{errors_, "CreateCategoryView"}, [&] {
        std::uint32_t code = 0;
        // Copying four bytes reads the code without requiring the caller's pointer to be aligned.
        std::memcpy(&code, language, sizeof(code));
        const Language* found = languages_.FindByCode(code);
        if (!found) {
            errors_.Set("CreateCategoryView: unknown language code " + std::to_string(code));
            return oru::rc::kNotFound;
        }
        Loaded loaded = Load(found->folder);
        if (oru::Failed(loaded.result)) {
            errors_.Set(loaded.error);
            return loaded.result;
        }
        // The view holds a counted reference to this factory, which therefore outlives it; Detach
        // passes the view's own reference to the caller.
        auto object = MakeObject<CategoryView>(oru::objptr_t<CategoryViewFactory>(this), std::move(loaded.names));
        *view = object.Detach();
        return oru::rc::kOk;
    });
}

} // namespace blockpage::host
