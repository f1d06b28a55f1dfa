/*
 * Builds everything the module needs to compose pages and keeps it ready for repeated calls. A
 * session copies the samples to its own folder, creates a host and a setup object on the one
 * loaded module, then stores a provider and a fixed verdict per feature. The order matters: files
 * first, Construct next, providers last. A failed step of the setup throws, while the composing
 * methods hand the module's result code back to the caller.
 */
#include "module_session.h"

#include "workloads.h"

#include <blockpage_host/text.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <unistd.h>

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace cf::response_provider;
using namespace blockpage::features::short_names;

constexpr std::uint32_t kEnglish = 1;

oru::string16_t Wide(std::string_view utf8) {
    return blockpage::host::Utf8ToString16(utf8);
}

// A path from the environment wins over the one compiled in, so another build of the module can be
// measured without rebuilding the benchmark.
fs::path ModulePath() {
    if (const auto path = blockpage::host::ModulePathFromEnvironment()) return *path;
    return BLOCKPAGE_BENCH_MODULE;
}

// The benchmark's copies of the samples, one folder per session under one folder removed when the program ends.
const fs::path& BenchFolder() {
    // The process id in the name keeps runs at the same time apart. The destructor runs at normal
    // exit and uses the overload with an error code, because an exception leaving a destructor
    // would end the program.
    struct Remover {
        fs::path folder = fs::temp_directory_path() / ("blockpage-bench-" + std::to_string(::getpid()));
        ~Remover() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    };
    static const Remover remover;
    return remover.folder;
}

blockpage::host::ModuleLoader& Loader() {
    // Never closed: providers stay valid until the process ends.
    static blockpage::host::ModuleLoader* loader = [] {
        // Runs once, under the lock of a function static. When Open fails, the exception leaves
        // the static unset, so a later call tries again.
        auto* opened = new blockpage::host::ModuleLoader();
        if (!opened->Open(ModulePath())) throw std::runtime_error("cannot load the module: " + opened->Error());
        return opened;
    }();
    return *loader;
}

// Asks the setup for the source interface, then the source for its provider, whose type comes from
// Source::provider_type. The source is used only when the query succeeded, so the code in the
// message is that of the first step that failed. The source reference ends with this function; the
// caller keeps only the provider.
template <class Source>
oru::objptr_t<typename Source::provider_type> Provider(const oru::objptr_t<IResponseProviderSetup>& setup,
                                                       std::uint32_t language = kEnglish) {
    oru::objptr_t<Source> source;
    oru::ResultCode code = setup.QueryTo(source);
    oru::objptr_t<typename Source::provider_type> provider;
    if (code == 0) code = source->GetResponseProvider(&language, provider.Put());
    if (code != 0) throw std::runtime_error("GetResponseProvider failed: " + std::to_string(code));
    return provider;
}

} // namespace

// The sources are kept beside the providers because GetAndReleaseProvider asks them for a provider
// again on each call. The placeholders need no stored source, since only their provider is used.
struct ModuleSession::Providers {
    oru::objptr_t<IFileDownloadControlProviderSource> fdcSource;
    oru::objptr_t<IPersonalInfoControlProviderSource> picSource;
    oru::objptr_t<IInternetUsageControlProviderSource> iucSource;
    oru::objptr_t<IAntiPhishingProviderSource> apSource;
    oru::objptr_t<IAntiMalwareProviderSource> amSource;
    oru::objptr_t<IWebSiteControlProviderSource> wscSource;
    oru::objptr_t<fdc::IHttpResponseProvider> fdc;
    oru::objptr_t<pic::IHttpResponseProvider> pic;
    oru::objptr_t<iuc::IHttpResponseProvider> iuc;
    oru::objptr_t<ap::IHttpResponseProvider> ap;
    oru::objptr_t<ap::IHttpResponseProvider> apWithoutTimestamp;
    oru::objptr_t<am::IHttpResponseProvider> am;
    oru::objptr_t<wsc::IHttpResponseProvider> wsc;
    oru::objptr_t<IBlockedResourceProvider> placeholders;
};

// Built once per session and passed by pointer, so Compose spends no time on making verdicts. The
// values must agree with the steps in SampleWorkloads, whose pages serve as the expected result.
struct ModuleSession::Verdicts {
    // Must stay declared before wsc: members are initialised in order of declaration, and wsc
    // stores pointers into this array. For the same reason a copy of the struct would still point
    // into the original.
    wsc::WebSiteCategoryMatch categories[2]{{kCategoryReasons[0], kCategoryIds[0]},
                                            {kCategoryReasons[1], kCategoryIds[1]}};
    fdc::FileDownloadControlVerdict fdc{{1, 2}, oru::string8_t(kBlockedUrl)};
    pic::PersonalInfoControlVerdict pic{{1, 2, 3, 4}, oru::string8_t(kBlockedUrl)};
    // This reason pairs with the IUCDayLimitExhausted text that SampleWorkloads expects on the
    // page.
    iuc::InternetUsageControlVerdict iuc{0, iuc::DayLimitExhausted, oru::string8_t(kBlockedUrl)};
    // The false-positive address comes before the blocked one here, while the next verdict has
    // them the other way round. Both have the same type, so the compiler would not notice a swap.
    ap::AntiPhishingVerdict ap{0, 1, oru::string8_t(kFalsePositiveUrl), oru::string8_t(kBlockedUrl)};
    am::AntiMalwareVerdict am{0, 1, oru::string8_t(kBlockedUrl), oru::string8_t(kFalsePositiveUrl)};
    // The category range is half open: categories + 2 points one past the second match and must
    // follow the array's size.
    wsc::WebSiteControlVerdict wsc{
        0, 4, categories, categories + 2, {0, 0, 0}, oru::string8_t(kBlockedUrl), oru::string8_t(kFalsePositiveUrl)};
};

// The plain session is built first even when the instrumented one is asked for, so that request
// can create both. If a constructor throws, its static stays unset and the next call starts over.
ModuleSession& ModuleSession::Get(bool instrumented) {
    // Never destroyed: providers stay valid for benchmarks on any thread until the process ends.
    static ModuleSession* plain = new ModuleSession(false);
    if (!instrumented) return *plain;
    static ModuleSession* counted = new ModuleSession(true);
    return *counted;
}

ModuleSession::ModuleSession(bool instrumented)
    : samples_(SampleSet::Load(BLOCKPAGE_BENCH_SAMPLES)), loader_(Loader()) {
    // Each kind has its own folder, as the next line would otherwise delete the files of the
    // session built before. That deletion also clears what an earlier process with the same id
    // left behind.
    folder_ = BenchFolder() / (instrumented ? "instrumented" : "plain");
    fs::remove_all(folder_);
    samples_.WriteTo(folder_);

    blockpage::host::HostOptions options;
    options.translations = folder_ / "translations";
    options.instrumented = instrumented;
    host_ = std::make_unique<blockpage::host::Host>(options);
    oru::objptr_t<IObjectFactory> factory;
    // The factory is used only if the first call returned zero, thanks to the short circuit. It is
    // needed just for this one creation and is released when the constructor ends.
    if (loader_.GetObjectFactory()(nullptr, kClassId, factory.Put()) != 0 ||
        factory->CreateInstance(host_->Locator(), IResponseProviderSetup::kIid, setup_.PutVoid()) != 0) {
        throw std::runtime_error("cannot create the component");
    }
    Settings settings;
    settings.htmlTemplatesPath = oru::string16_t((folder_ / "templates").u16string().c_str());
    for (const FeatureInfo& info : kFeatures) {
        // info.settings is a pointer to member, so one loop reaches the slot of each feature. The
        // stem gives both names, as it does for the files in WriteTo; a change there must be made
        // here too.
        FeatureTemplateSettings& slot = settings.*info.settings;
        slot.templateFile = Wide(std::string(info.stem) + ".html");
        slot.localizationName = Wide(info.stem);
    }
    if (setup_->Construct(&settings) != 0) throw std::runtime_error("Construct failed");

    providers_ = std::make_unique<Providers>();
    Providers& p = *providers_;
    // The single bar is deliberate: all six queries run, and one nonzero code is enough to make
    // the sum nonzero. The combined value is no real result code, so it is only tested.
    if (setup_.QueryTo(p.fdcSource) | setup_.QueryTo(p.picSource) | setup_.QueryTo(p.iucSource) |
        setup_.QueryTo(p.apSource) | setup_.QueryTo(p.amSource) | setup_.QueryTo(p.wscSource)) {
        throw std::runtime_error("a provider source is missing");
    }
    p.fdc = Provider<IFileDownloadControlProviderSource>(setup_);
    p.pic = Provider<IPersonalInfoControlProviderSource>(setup_);
    p.iuc = Provider<IInternetUsageControlProviderSource>(setup_);
    p.ap = Provider<IAntiPhishingProviderSource>(setup_);
    // The second language selects the folder whose timestamp text has no variable. The provider is
    // otherwise obtained like the one above.
    p.apWithoutTimestamp = Provider<IAntiPhishingProviderSource>(setup_, kNoTimestampLanguage);
    p.am = Provider<IAntiMalwareProviderSource>(setup_);
    p.wsc = Provider<IWebSiteControlProviderSource>(setup_);
    p.placeholders = Provider<IBlockedResourceProviderSource>(setup_);
    verdicts_ = std::make_unique<Verdicts>();
}

oru::ResultCode ModuleSession::Compose(Feature feature, oru::string8_t& page) const {
    const Providers& p = *providers_;
    const Verdicts& v = *verdicts_;
    switch (feature) {
    case Feature::kFileDownloadControl:
        return p.fdc->ComposeNotificationHtml(&v.fdc, &page);
    case Feature::kPersonalInfoControl:
        return p.pic->ComposeNotificationHtml(&v.pic, &page);
    case Feature::kInternetUsageControl:
        return p.iuc->ComposeNotificationHtml(&v.iuc, &page);
    case Feature::kAntiPhishing:
        return p.ap->ComposeNotificationHtml(&v.ap, &page);
    case Feature::kAntiMalware:
        return p.am->ComposeNotificationHtml(&v.am, &page);
    case Feature::kWebSiteControl:
        return p.wsc->ComposeNotificationHtml(&v.wsc, &page);
    }
    // Reached only for a value outside the enumeration; page is then left untouched.
    return oru::rc::kInvalidArgument;
}

oru::ResultCode ModuleSession::ComposeAntiPhishing(const ap::AntiPhishingVerdict& verdict, oru::string8_t& page) const {
    return providers_->ap->ComposeNotificationHtml(&verdict, &page);
}

// Uses the same verdict as Compose does for anti-phishing, so the two calls differ only in the
// language of the provider.
oru::ResultCode ModuleSession::ComposeWithoutTimestamp(oru::string8_t& page) const {
    return providers_->apWithoutTimestamp->ComposeNotificationHtml(&verdicts_->ap, &page);
}

oru::ResultCode ModuleSession::GetAndReleaseProvider(Feature feature) const {
    const Providers& p = *providers_;
    const std::uint32_t language = kEnglish;
    const auto get = [&language](const auto& source) {
        // Dereferencing the smart pointer yields a reference type, which has to be stripped before
        // provider_type can be named.
        oru::objptr_t<typename std::remove_reference_t<decltype(*source)>::provider_type> provider;
        // The result code is computed first, then the local provider is destroyed, so the release
        // is part of every call.
        return source->GetResponseProvider(&language, provider.Put());
    };
    switch (feature) {
    case Feature::kFileDownloadControl:
        return get(p.fdcSource);
    case Feature::kPersonalInfoControl:
        return get(p.picSource);
    case Feature::kInternetUsageControl:
        return get(p.iucSource);
    case Feature::kAntiPhishing:
        return get(p.apSource);
    case Feature::kAntiMalware:
        return get(p.amSource);
    case Feature::kWebSiteControl:
        return get(p.wscSource);
    }
    return oru::rc::kInvalidArgument;
}

oru::ResultCode ModuleSession::ComposeBlockedResource(const oru::string16_t& resource, oru::ByteBuffer& body,
                                                      oru::string16_t& contentType) const {
    return providers_->placeholders->ComposeBlockedResource(&resource, 0, &body, &contentType);
}

} // namespace bench
