/*
 * Loads the module, gives it a host and settings, and turns its failures into PageErrors a user
 * can act on. The constructor opens the library, builds the host and creates the setup component;
 * Configure then passes the templates and remembers their names for later messages. Failure texts
 * are drawn from the host's trace and error counters: a mark taken before a call separates what
 * that call added from what was there before. RecordDetail reduces a trace record to its
 * description, and MissingKey and InUserTerms read translation and category problems out of that.
 */
#include "pages/session.h"

#include "pages/result_text.h"

#include <blockpage_host/text.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace blockpage::pages {

namespace {

namespace fs = std::filesystem;

// Invalid UTF-8 throws with cause kInput rather than kWork, since the text came from a name
// someone gave.
oru::string16_t Wide(std::string_view utf8) {
    const auto wide = host::Utf8ToUtf16(utf8);
    if (!wide) ThrowBadInput("'" + std::string(utf8) + "' is not valid UTF-8");
    return oru::string16_t(wide->data(), wide->size(), nullptr);
}

// The readable part of a module trace record, without the owners' prefixes, the function name, the
// source location and a closing restatement of the result code. Dispatcher records look like
//   <prefix>\t...\t<function>: <exception class> - <description>. At <file>(<line>)
// and those of logic errors carry the description in an entry "[...Description_*] = <description>".
std::string RecordDetail(std::string record) {
    static constexpr std::string_view kDescriptionEntry = "Description_*] = ";
    if (const auto entry = record.find(kDescriptionEntry); entry != std::string::npos) {
        record.erase(0, entry + kDescriptionEntry.size());
        // find gives npos when there is no line break; std::min turns that into size(), where
        // erase removes nothing instead of throwing.
        record.erase(std::min(record.find('\n'), record.size()));
    } else {
        if (const auto tab = record.rfind('\t'); tab != std::string::npos) record.erase(0, tab + 1);
        // The part before " - " is dropped only once a source location was found, so other records
        // keep their dashes. "x\tRun: IoError - cannot read. At f.cpp(12)" becomes "cannot read".
        if (const auto at = record.rfind(". At "); at != std::string::npos) {
            record.erase(at);
            if (const auto dash = record.find(" - "); dash != std::string::npos) record.erase(0, dash + 3);
        }
    }
    for (char& c : record) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    // "...: 0x80000045 (Access denied)" repeats what the message says already.
    if (const auto code = record.rfind("0x");
        code != std::string::npos && record.back() == ')' && record.find(" (", code) == code + 10) {
        // The test wants " (" ten characters after "0x" starts, that is "0x" and eight digits.
        // "Open failed: 0x80000045 (Access denied)" is cut here, and the loop below leaves "Open
        // failed".
        record.erase(code);
        while (!record.empty() && (record.back() == ' ' || record.back() == ':'))
            record.pop_back();
    }
    while (!record.empty() && (record.back() == ' ' || record.back() == '.'))
        record.pop_back();
    return record;
}

// Both texts must match the wording of the trace records exactly; otherwise missing keys and
// categories pass unrecognised.
constexpr std::string_view kFailedToLocalize = "Failed to localize, key: ";
constexpr std::string_view kCategoryFailed = "GetCategoryRecursive has failed, id - ";

// The key of a "Failed to localize" detail, else empty.
std::string MissingKey(const std::string& detail) {
    const auto at = detail.find(kFailedToLocalize);
    if (at == std::string::npos) return {};
    std::string key = detail.substr(at + kFailedToLocalize.size());
    // A result code may follow the key: "UrlSectionTitle: 0x80010102" gives "UrlSectionTitle".
    key.erase(std::min(key.find(": 0x"), key.size()));
    return key;
}

// Loaders of every module this process has used; never destroyed, see the loader's declaration.
void KeepLoaded(std::unique_ptr<host::ModuleLoader> loader) {
    // Allocated and never deleted, so no static destructor unloads a module at process exit.
    static auto* const loaders = new std::vector<std::unique_ptr<host::ModuleLoader>>();
    loaders->push_back(std::move(loader));
}

} // namespace

ModuleSession::ModuleSession(const SessionOptions& options) {
    const std::string modulePath = host::PathToUtf8(options.module);
    loader_ = std::make_unique<host::ModuleLoader>();
    if (!loader_->Open(options.module)) {
        ThrowFailure("cannot load the module '" + modulePath + "': " + loader_->Error());
    }

    host::HostOptions hostOptions;
    hostOptions.translations = options.translations;
    // Kept beyond the constructor for the file paths that InUserTerms puts into messages.
    translations_ = options.translations;
    productType_ = options.productType;
    hostOptions.echoTrace = options.trace;
    hostOptions.instrumented = options.instrumented;
    host_ = std::make_unique<host::Host>(hostOptions);
    // Set before the factory is asked for, so the value is in place when the component is created.
    host_->GetEnvironment().Set(std::string_view("ProductType"), std::string_view(options.productType));

    const oru::ResultCode factoryCode =
        loader_->GetObjectFactory()(nullptr, cf::response_provider::kClassId, factory_.Put());
    // A success code that comes without an object counts as a failure too.
    if (oru::Failed(factoryCode) || !factory_) {
        ThrowFailure("the module '" + modulePath + "' gave no class factory: " + DescribeResult(factoryCode));
    }
    Require("the module could not create its component", [&] {
        return factory_->CreateInstance(host_->Locator(), cf::response_provider::IResponseProviderSetup::kIid,
                                        setup_.PutVoid());
    });
}

// The order matters: the component was created with the host's locator, so it and the factory are
// released while the host still exists. The library comes last, because releasing them runs its
// code, and an open one is handed to KeepLoaded instead of being closed.
ModuleSession::~ModuleSession() {
    setup_ = nullptr;
    factory_ = nullptr;
    host_.reset();
    if (loader_ && loader_->IsOpen()) KeepLoaded(std::move(loader_));
}

void ModuleSession::Configure(const fs::path& templates, const std::map<Feature, std::string>& fileOverrides) {
    cf::response_provider::Settings settings;
    settings.htmlTemplatesPath = Wide(host::PathToUtf8(templates));
    templates_ = templates;
    // Names from an earlier call must not outlive it.
    templateFiles_.clear();
    for (const FeatureInfo& info : Features()) {
        const auto found = fileOverrides.find(info.feature);
        const std::string file = found != fileOverrides.end() ? found->second : std::string(info.templateFile);
        // The same name goes to the module and into this map, so TemplatePath points at the file
        // the module was told to use. An override wins over the name in the feature table.
        templateFiles_[info.feature] = file;
        (settings.*info.settings).templateFile = Wide(file);
        (settings.*info.settings).localizationName = Wide(info.localizationName);
    }
    Require("the module refused the settings", [&] { return setup_->Construct(&settings); });
}

// Gives the template folder itself for a feature that Configure has not recorded.
fs::path ModuleSession::TemplatePath(Feature feature) const {
    const auto found = templateFiles_.find(feature);
    return found == templateFiles_.end() ? templates_ : templates_ / host::PathFromUtf8(found->second);
}

// Reports the code alone; ThrowModuleFailure adds the trace and the host's errors.
void ModuleSession::CheckResult(oru::ResultCode code, const std::string& what) const {
    if (oru::Failed(code)) ThrowFailure(what + ": " + DescribeResult(code));
}

// The values are listed in the order of Mark's fields, which ThrowModuleFailure later compares
// with the current counts.
ModuleSession::Mark ModuleSession::TakeMark() const {
    return {host_->GetTracer().RecordCount(), host_->GetLocalizationManager().ErrorCount(),
            host_->GetCategoryViewFactory().ErrorCount()};
}

std::size_t ModuleSession::RecordCount() const {
    return host_->GetTracer().RecordCount();
}

std::vector<std::string> ModuleSession::MissingKeysSince(std::size_t records) const {
    const std::vector<std::string> all = host_->GetTracer().Records();
    std::vector<std::string> keys;
    // With a count of 5 and 8 records now, records 5, 6 and 7 are read. Keys come out in order of
    // first appearance, without repeats.
    for (std::size_t i = records; i < all.size(); ++i) {
        std::string key = MissingKey(RecordDetail(all[i]));
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    return keys;
}

std::string ModuleSession::InUserTerms(std::string detail, const CallContext& context) const {
    // The replacements below name files in the language's folder, so without one the detail stays
    // as it is.
    if (context.folder.empty()) return detail;
    const fs::path folder = translations_ / host::PathFromUtf8(context.folder);
    // The translation file is named after the feature's localizationName, hence the need for a
    // feature as well as a key.
    if (const std::string key = MissingKey(detail); !key.empty() && context.feature) {
        const fs::path file = folder / (std::string(context.feature->localizationName) + ".json");
        return "the translation " + host::PathToUtf8(file) + " has no text for " + key;
    }
    // What follows the text is taken as the id: "GetCategoryRecursive has failed, id - 12" becomes
    // "category 12 is not in" and the path of categories.json.
    if (const auto at = detail.find(kCategoryFailed); at != std::string::npos) {
        return "category " + detail.substr(at + kCategoryFailed.size()) + " is not in " +
               host::PathToUtf8(folder / "categories.json");
    }
    return detail;
}

// Builds one message from the caller's words, the result code, the trace details since the mark
// and the host's own errors, and does not return.
void ModuleSession::ThrowModuleFailure(const std::string& what, oru::ResultCode code, const Mark& mark,
                                       const CallContext& context) const {
    const FeatureInfo* feature = context.feature;
    std::string message = what + ": " + DescribeResult(code);
    const std::vector<std::string> records = host_->GetTracer().Records();
    std::string details;
    for (std::size_t i = mark.records; i < records.size(); ++i) {
        std::string detail = InUserTerms(RecordDetail(records[i]), context);
        // A record can be reduced to nothing; skipping it avoids an empty item between two
        // separators.
        if (detail.empty()) continue;
        // Such a detail gets the path Configure recorded for the feature, so the reader knows
        // which file is meant.
        if (feature && detail.find("html template") != std::string::npos) {
            detail += " '" + host::PathToUtf8(TemplatePath(feature->feature)) + "'";
        }
        details += (details.empty() ? "" : "; ") + detail;
    }
    if (!details.empty()) message += ": " + details;
    const auto& localization = host_->GetLocalizationManager();
    // A changed count means the call caused an error. The latest one is quoted, even if there were
    // several.
    if (localization.ErrorCount() != mark.localizationErrors) message += "; " + localization.LastError();
    const auto& categories = host_->GetCategoryViewFactory();
    if (categories.ErrorCount() != mark.categoriesErrors) message += "; " + categories.LastError();
    ThrowFailure(message);
}

} // namespace blockpage::pages
