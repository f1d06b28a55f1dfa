#include "component/component.h"

#include "engine/replace_all.h"
#include "errors/boundary_guard.h"
#include "errors/logic_error.h"
#include "features/anti_malware.h"
#include "features/anti_phishing.h"
#include "features/file_download_control.h"
#include "features/internet_usage_control.h"
#include "features/personal_info_control.h"
#include "features/web_site_control.h"
#include "providers/blocked_resource_provider.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/objclient.h"
#include "runtime/platform.h"
#include "runtime/result_text.h"
#include "services/get_interface.h"
#include "tokens/page_tokens.h"

#include <oru/feature_table.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstring>

namespace cf::response_provider {
namespace {

// Closes a file handle on every path that opened it; a failing close is ignored.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) noexcept : handle_(handle) {}
    // Not copyable, as two owners would close the same handle twice.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

// Raises SystemException with the translation of the last Windows error when it is a failure.
void ThrowOnLastError(const char* message, const oru::ThrowSite& site) {
    const oru::ResultCode code = oru::ResultFromWin32Error(GetLastError());
    if (oru::Failed(code)) throw oru::SystemException(oru::DescriptionFromMultibyte(message), site, code);
}

// The path of the file or folder a handle has open, every link resolved; empty when it cannot be told.
oru::string16_t FinalPath(HANDLE handle) {
    oru::string16_t path;
    DWORD size = 260; // MAX_PATH, enough for most paths
    for (int attempt = 0; attempt < 3; ++attempt) {
        path.resize(size);
        const DWORD length = GetFinalPathNameByHandleW(handle, reinterpret_cast<WCHAR*>(path.data()), size,
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) break;
        if (length < size) {
            path.resize(length);
            return path;
        }
        size = length + 1;
    }
    return oru::string16_t();
}

// The templates folder with every link resolved, once: the folder a template must stay inside. Empty when the
// folder cannot be opened (it is looked for again when a template is loaded).
oru::string16_t ResolvedFolder(const oru::string16_t& folder) {
    const FileHandle handle(CreateFileW(reinterpret_cast<LPCWSTR>(folder.c_str()), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return oru::string16_t();
    return FinalPath(handle.get());
}

bool IsSeparator(char16_t unit) noexcept {
    return unit == u'\\' || unit == u'/';
}

// Whether a resolved path lies inside a resolved folder.
bool Inside(const oru::string16_t& path, const oru::string16_t& folder) noexcept {
    if (folder.size() == 0 || path.size() <= folder.size()) return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (path.data()[i] != folder.data()[i]) return false;
    }
    return IsSeparator(folder.data()[folder.size() - 1]) || IsSeparator(path.data()[folder.size()]);
}

// Demands an out pointer that is present and still holds null, so that no reference the caller
// owns is overwritten. Callers pass null as the value when the pointer itself is null, to avoid
// reading through it.
void CheckProviderOut(const void* provider, const void* value) {
    if (!provider || value) helpers::ThrowLogicError("provider is mandatory", oru::site::kProviderOutMandatory);
}

std::uint32_t LanguageCode(const void* language) noexcept {
    std::uint32_t code = 0;
    // Copied bytewise because the untyped pointer promises no alignment. It must point to at least
    // four readable bytes.
    std::memcpy(&code, language, sizeof code);
    return code;
}

} // namespace

// Supplies values for variables in localized texts. Only the exact name Timestamp is computed;
// another name is returned as its own value, so an unknown variable is no error.
oru::ResultCode TimestampResolver::Resolve(const oru::string16_t* name, oru::string16_t* value) {
    if (!name || !value) return oru::rc::kInvalidArgument;
    return helpers::Guard(helpers::TraceTo{Tracer(), "cf::response_provider::TimestampResolver::Resolve"}, [&] {
        if (*name == u"Timestamp") {
            oru::datetime::FormatTimestamp(*value);
        } else {
            *value = *name;
        }
        return oru::rc::kOk;
    });
}

// Creates the variable resolver that later goes to each feature localizer. A constructor has no
// result code, so a failure leaves it as an exception.
ResponseProvider::ResponseProvider(IServiceLocator* hostLocator)
    : ObjectBase(helpers::WrapServiceLocator(hostLocator, "CF\tResponseProvider").get()) {
    const auto resolver = oru::CreateChecked<TimestampResolver, oru::CheckResultFailedException>(
        Locator(), oru::site::kResolverCreate, u"");
    const oru::ResultCode code = resolver.QueryTo(variableResolver_);
    if (oru::Failed(code)) throw oru::CheckResultFailedException(oru::string16_t(), oru::site::kResolverCreate, code);
}

// Members go in reverse order: category view factory, resolver, localization manager, settings, base.
ResponseProvider::~ResponseProvider() = default;

oru::ResultCode ResponseProvider::FinalConstruct() noexcept {
    return helpers::Guard(helpers::TraceTo{Tracer(), "cf::response_provider::ResponseProvider::FinalConstruct"}, [&] {
        // CreateFeatureLocalizer uses this pointer without a check, so this step has to succeed
        // before a feature is served.
        localizationManager_ = helpers::GetNamedInterface<localization_manager::ILocalizationManager>(
            Locator(), localization_manager::ILocalizationManager::kIid, "localization_manager::ILocalizationManager");
        return oru::rc::kOk;
    });
}

// May be called again to replace the settings; providers handed out earlier already have the
// template text they were created with.
oru::ResultCode ResponseProvider::Construct(const Settings* settings) {
    return helpers::Guard(helpers::TraceTo{Tracer(), "cf::response_provider::ResponseProvider::Construct"}, [&] {
        ApplySettings(settings);
        return oru::rc::kOk;
    });
}

void ResponseProvider::ApplySettings(const Settings* settings) {
    if (!settings) helpers::ThrowLogicError("settings are mandatory", oru::site::kSettingsMandatory);
    if (settings->htmlTemplatesPath.empty()) {
        helpers::ThrowLogicError("html templates path is required", oru::site::kTemplatesPathRequired);
    }
    // Copies are made outside the lock so that a failing copy leaves the settings as they were.
    Settings copy;
    copy.htmlTemplatesPath = settings->htmlTemplatesPath;
    for (const blockpage::features::FeatureRow& row : blockpage::features::kFeatures) {
        (copy.*row.settings).templateFile = (settings->*row.settings).templateFile;
        (copy.*row.settings).localizationName = (settings->*row.settings).localizationName;
    }
    oru::string16_t resolved = ResolvedFolder(copy.htmlTemplatesPath);
    helpers::LockedObject<Settings>::Access access(settings_);
    Settings& target = *access;
    target.htmlTemplatesPath.swap(copy.htmlTemplatesPath);
    templatesFolder_.swap(resolved);
    for (const blockpage::features::FeatureRow& row : blockpage::features::kFeatures) {
        (target.*row.settings).templateFile.swap((copy.*row.settings).templateFile);
        (target.*row.settings).localizationName.swap((copy.*row.settings).localizationName);
    }
    access.Release();
}

template <class Traits, class Interface>
oru::ResultCode ResponseProvider::Serve(const void* language, Interface** provider) {
    // A pointer to the member of Settings that belongs to this feature, which lets one template
    // body serve all features.
    FeatureTemplateSettings Settings::*const feature = blockpage::features::Row(Traits::kFeature).settings;
    return helpers::Guard(helpers::TraceTo{Tracer(), oru::site::kGetResponseProvider}, [&] {
        // The argument checks run inside the guard because they report by exception.
        CheckProviderOut(provider, provider ? *provider : nullptr);
        if (!language) helpers::ThrowLogicError("language is mandatory", oru::site::kLanguageMandatory);
        // A private copy, so the lock is not held while the localizer is created and the file is
        // read.
        FeatureTemplateSettings featureSettings;
        {
            helpers::LockedObject<Settings>::Access access(settings_);
            // The arrow operator is called by name because ->* does not go through an overloaded
            // -> by itself.
            featureSettings.templateFile = (access.operator->()->*feature).templateFile;
            featureSettings.localizationName = (access.operator->()->*feature).localizationName;
        }
        oru::objptr_t<ICategoryView> view;
        // Only web site control needs categories; for the other features the view stays null.
        if constexpr (Traits::kStyle == CreationStyle::WebSiteControl) view = CreateCategoryView(language);
        // Runs before the template is read, so a localizer that cannot be created is reported
        // before a missing file.
        const oru::objptr_t<ILocalizer> localizer = CreateFeatureLocalizer(featureSettings.localizationName, language);
        const oru::string8_t htmlTemplate = LoadHtmlTemplate(featureSettings, language);
        *provider = HttpResponseProvider<Traits>::Create(htmlTemplate, localizer, view, Locator()).Detach();
        return oru::rc::kOk;
    });
}

// The overloads differ only in the interface type of the out pointer, which picks the traits and
// through them the settings row.
oru::ResultCode ResponseProvider::GetResponseProvider(const void* language,
                                                      web_site_control::http::IHttpResponseProvider** provider) {
    return Serve<web_site_control::http::Traits>(language, provider);
}
oru::ResultCode ResponseProvider::GetResponseProvider(const void* language,
                                                      anti_phishing::http::IHttpResponseProvider** provider) {
    return Serve<anti_phishing::http::Traits>(language, provider);
}
oru::ResultCode ResponseProvider::GetResponseProvider(const void* language,
                                                      internet_usage_control::IHttpResponseProvider** provider) {
    return Serve<internet_usage_control::Traits>(language, provider);
}
oru::ResultCode ResponseProvider::GetResponseProvider(const void* language,
                                                      personal_info_control::IHttpResponseProvider** provider) {
    return Serve<personal_info_control::Traits>(language, provider);
}
oru::ResultCode ResponseProvider::GetResponseProvider(const void* language,
                                                      anti_malware::IHttpResponseProvider** provider) {
    return Serve<anti_malware::Traits>(language, provider);
}
oru::ResultCode ResponseProvider::GetResponseProvider(const void* language,
                                                      file_download_control::IHttpResponseProvider** provider) {
    return Serve<file_download_control::Traits>(language, provider);
}

// Needs neither language nor settings, as the placeholders object is created from the locator
// alone.
oru::ResultCode ResponseProvider::GetResponseProvider(const void* /*language*/, IBlockedResourceProvider** provider) {
    return helpers::Guard(helpers::TraceTo{Tracer(), oru::site::kGetResponseProvider}, [&] {
        CheckProviderOut(provider, provider ? *provider : nullptr);
        const auto placeholders = oru::CreateChecked<BlockedResourceProvider>(
            Locator(), oru::site::kCreateInstanceChecked, u"Can't create instance");
        oru::objptr_t<IBlockedResourceProvider> result;
        // Asks the new object for the interface, which gives result a reference of its own. Detach
        // then passes that one to the caller, while placeholders drops the first at the end of the
        // scope.
        const oru::ResultCode code = placeholders.QueryTo(result);
        if (oru::Failed(code)) {
            throw oru::CheckResultFailedException(oru::string16_t(), oru::site::kPlaceholdersQuery, code);
        }
        *provider = result.Detach();
        return oru::rc::kOk;
    });
}

oru::string8_t ResponseProvider::LoadHtmlTemplate(const FeatureTemplateSettings& feature, const void* language) {
    oru::string16_t path;
    oru::string16_t folder;
    {
        helpers::LockedObject<Settings>::Access access(settings_);
        path = access->htmlTemplatesPath;
        folder = templatesFolder_;
    }
    const bool inFolder = !feature.templateFile.empty();
    if (inFolder && folder.empty()) {
        folder = ResolvedFolder(path);
        helpers::LockedObject<Settings>::Access access(settings_);
        if (templatesFolder_.empty()) templatesFolder_ = folder;
    }
    if (inFolder) {
        if (!path.empty() && path[path.size() - 1] != u'\\' && path[path.size() - 1] != u'/') path.push_back(u'\\');
        path.append(feature.templateFile);
    }

    const FileHandle file(CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) ThrowOnLastError("failed to load html template", oru::site::kTemplateOpen);
    // A template is read only from inside the templates folder: a link that leads out of it (to a secret of the
    // system) is refused, whenever it was made.
    if (inFolder && !Inside(FinalPath(file.get()), folder)) {
        throw oru::SystemException(
            oru::DescriptionFromMultibyte("html template refused: it is a link that leads out of the templates folder"),
            oru::site::kTemplateOpen, oru::rc::kAccessDenied);
    }

    DWORD high = 0;
    const DWORD size = GetFileSize(file.get(), &high);
    if (size == INVALID_FILE_SIZE) ThrowOnLastError("failed to get html template file size", oru::site::kTemplateSize);
    if (high != 0) throw boost::numeric::positive_overflow();

    // Keeps exactly the bytes read: reads until the size is reached or the file ends.
    oru::string8_t text;
    text.resize(size);
    DWORD total = 0;
    while (total < size) {
        DWORD read = 0;
        if (!ReadFile(file.get(), text.data() + total, size - total, &read, nullptr)) {
            ThrowOnLastError("failed to load html template file from disk", oru::site::kTemplateRead);
            break;
        }
        if (read == 0) break;
        total += read;
    }
    text.resize(total);

    const std::uint32_t code = LanguageCode(language);
    helpers::ReplaceAll(text, blockpage::tokens::Token("%RTL_SUPPORT_TEXT_DIRECTION%"),
                        code == 0 || code == 9 ? "dir=\"rtl\"" : "dir=\"ltr\"");
    return text;
}

// The resolver goes along so that the localizer can fill variables such as Timestamp. The
// manager's failure code is kept in the exception.
oru::objptr_t<ILocalizer> ResponseProvider::CreateFeatureLocalizer(const oru::string16_t& localizationName,
                                                                   const void* language) {
    oru::objptr_t<ILocalizer> localizer;
    const oru::ResultCode code =
        localizationManager_->CreateLocalizer(&localizationName, language, variableResolver_.get(), localizer.Put());
    if (oru::Failed(code)) {
        throw oru::SystemException(oru::DescriptionFromMultibyte("failed to create localizer"),
                                   oru::site::kLocalizerCreate, code);
    }
    return localizer;
}

// Fetches the factory on first use, so features without categories work even where it is not
// registered. The lock is held during the lookup, so threads arriving together share one. If the
// lookup throws, the field stays empty and the next call tries again.
oru::objptr_t<cf::categorization::wcc_view::ICategoryViewFactory> ResponseProvider::GetCategoryViewFactory() {
    using Factory = cf::categorization::wcc_view::ICategoryViewFactory;
    helpers::LockedObject<oru::objptr_t<Factory>>::Access access(categoryViewFactory_);
    oru::objptr_t<Factory>& field = *access;
    if (!field) {
        field = helpers::GetNamedInterface<Factory>(Locator(), Factory::kIid,
                                                    "cf::categorization::wcc_view::ICategoryViewFactory");
    }
    // Returns a counted reference copied under the lock, so the caller can use the factory after
    // the lock is gone.
    return field;
}

oru::objptr_t<ICategoryView> ResponseProvider::CreateCategoryView(const void* language) {
    oru::objptr_t<ICategoryView> view;
    oru::ResultCode code = oru::rc::kOk;
    {
        const auto factory = GetCategoryViewFactory();
        code = factory->CreateCategoryView(localizationManager_.get(), language, view.Put());
    }
    if (oru::Failed(code))
        throw oru::CheckResultFailedException(oru::string16_t(), oru::site::kCategoryViewCreate, code);
    return view;
}

} // namespace cf::response_provider
