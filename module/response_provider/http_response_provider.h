// The notification page providers of all six features, written once and parameterised by a traits record per
// feature: identifier, trace prefix, names, memory, creation style, the feature's compose steps and closing step.
#pragma once

#include "../helpers/exception/exception_dispatcher.h"
#include "../helpers/exception/logic_error.h"
#include "../helpers/html_template_fillers.h"
#include "../helpers/localization/abbreviate_text.h"
#include "../helpers/localization/localizer_wrapper_impl.h"
#include "../helpers/service_locator/get_interface.h"
#include "../helpers/text/html_escape.h"
#include "../helpers/text/replace_all.h"

#include <oru/blockpage.h>
#include <oru/exception.h>
#include <oru/objptr.h>
#include <oru/rtl/objbase.h>
#include <oru/rtl/trace_record.h>

namespace cf::response_provider {

// How a provider is created and checks its inputs.
enum class CreationStyle {
    Family,         // checked Create + Initialize, locator wrapped with a null check, host allocator memory
    AntiPhishing,   // checks in Create with its own messages, module new memory, extra product-name record
    WebSiteControl, // no checks, host allocator memory, holds a category view
};

// Work is split in two: Create fills template_ once with the texts that do not depend on a
// verdict, and ComposeNotificationHtml then fills a copy of it for each verdict. Traits supplies
// whatever differs between features, including the throw locations and the steps run during
// composing.
template <class Traits>
class HttpResponseProvider final
    : public oru::CountedObject<HttpResponseProvider<Traits>, Traits::kMemory, typename Traits::Interface>,
      public oru::ObjectBase {
    using Base = oru::CountedObject<HttpResponseProvider<Traits>, Traits::kMemory, typename Traits::Interface>;

public:
    using Interface = typename Traits::Interface;
    using Verdict = typename Interface::verdict_type;

    static constexpr oru::InterfaceEntry<HttpResponseProvider> kInterfaces[] = {
        {0, &oru::CastTo<HttpResponseProvider, Interface>},
        {Interface::kIid, &oru::CastTo<HttpResponseProvider, Interface>},
    };

    // Builds a ready provider: stored template filled with the product name and the common texts.
    static oru::objptr_t<Interface> Create(const oru::string8_t& htmlTemplate, const oru::objptr_t<ILocalizer>& localizer,
                                           const oru::objptr_t<ICategoryView>& categoryView,
                                           IServiceLocator* serviceLocator) {
        // Held by a smart pointer from the start, so that an exception from Initialize or Fill
        // does not leave a half-built provider behind.
        oru::objptr_t<HttpResponseProvider> provider;
        // The branches not chosen are never instantiated, so a traits record needs just the
        // constants its own style uses; kLineCreate, for example, is required for Family alone.
        if constexpr (Traits::kStyle == CreationStyle::Family) {
            if (!serviceLocator) {
                helpers::ThrowLogicError("service locator is 0", Traits::kCreate, Traits::kSourceFile,
                                         Traits::kLineCreate);
            }
            const oru::ResultCode created = Base::Create(serviceLocator, provider, serviceLocator);
            // Creation reports failure by result code, which is turned into an exception here so
            // that callers of Create have one way of seeing errors.
            if (oru::Failed(created)) {
                throw oru::SystemException(u"Can't create instance", Traits::kSourceFile, Traits::kLineCreate, created);
            }
            // categoryView is not passed on in this style, so CategoryView() returns null for a
            // Family provider.
            provider->Initialize(htmlTemplate, localizer);
        } else if constexpr (Traits::kStyle == CreationStyle::AntiPhishing) {
            // The three checks run before anything is allocated, and the first one that fails
            // decides the message: locator, then template, then localizer.
            if (!serviceLocator) {
                helpers::ThrowLogicError("ResponseProvider::Create(): service locator is mandatory", Traits::kCreate,
                                         Traits::kSourceFile, 25);
            }
            if (htmlTemplate.empty()) {
                helpers::ThrowLogicError("ResponseProvider::Create(): html template is empty", Traits::kCreate,
                                         Traits::kSourceFile, 28);
            }
            if (!localizer) {
                helpers::ThrowLogicError("ResponseProvider::Create(): localizer is mandatory", Traits::kCreate,
                                         Traits::kSourceFile, 31);
            }
            const oru::ResultCode created = Base::Create(serviceLocator, provider, serviceLocator);
            if (oru::Failed(created)) {
                throw oru::SystemException(oru::DescriptionFromMultibyte(
                                               "ResponseProvider::Create(): failed to create anti-phishing response "
                                               "provider"),
                                           Traits::kSourceFile, 38, created);
            }
            provider->Fill(htmlTemplate, localizer, categoryView);
        } else {
            // No argument is checked in this style: an empty template is stored as it is. The
            // filling steps inside Fill catch their own standard exceptions, so a failed text does
            // not stop Create from returning a provider.
            const oru::ResultCode created = Base::Create(serviceLocator, provider, serviceLocator);
            if (oru::Failed(created)) {
                throw oru::CheckResultFailedException(oru::string16_t(), Traits::kSourceFile, 56, created);
            }
            provider->Fill(htmlTemplate, localizer, categoryView);
        }
        // provider gives up its reference when the function returns, so the returned pointer has
        // to hold one of its own.
        return oru::objptr_t<Interface>(provider.get());
    }

    // Standard exceptions do not leave this method; they become the returned result code. The
    // caller's page is assigned after the last step, so a failure in an earlier step leaves it as
    // it was.
    oru::ResultCode ORU_CALL ComposeNotificationHtml(const Verdict* verdict, oru::string8_t* page) override {
        try {
            if (!verdict) {
                helpers::ThrowLogicError("verdict is mandatory", Traits::kCompose, Traits::kSourceFile, __LINE__);
            }
            if (!page) helpers::ThrowLogicError("page is mandatory", Traits::kCompose, Traits::kSourceFile, __LINE__);
            // Works on a copy because template_ must keep its tokens for the next verdict.
            oru::string8_t result(template_);
            const oru::string8_t& url = Traits::Url(*verdict);
            // The closing percent sign keeps this token from matching inside
            // "%URLTOREPORTDIGEST%", so the longer token is still there for the next replacement.
            // The URL is escaped because it is placed into HTML.
            helpers::ReplaceAll(result, "%URLTOREPORT%", helpers::View(helpers::EscapeHtml(helpers::View(url))));
            // The URL is shortened first and escaped afterwards. The other way round, the cut
            // could fall inside an escape sequence such as "&amp;" and leave a broken piece of it
            // in the page.
            helpers::ReplaceAll(result, "%URLTOREPORTDIGEST%",
                                helpers::View(helpers::EscapeHtml(helpers::View(helpers::AbbreviateText(url)))));
            const localization::Utf8LocalizerWrapper wrapper(localizer_);
            // The provider passes itself so that the feature's steps can reach its dispatcher,
            // category view and tracer; the wrapper is shared with the timestamp lookup below.
            Traits::FeatureSteps(*this, result, *verdict, wrapper);
            localization::TryResolveLocalizedString(wrapper, result, "MessageGeneratedTimestamp", dispatcher_);
            // Runs after all other replacements, so it sees the page with the feature's texts and
            // the timestamp step already applied.
            Traits::Closing(result, *verdict);
            *page = std::move(result);
            return oru::rc::kOk;
        } catch (const std::exception&) {
            // The exception is not passed as an argument, so this call has to stay inside the
            // handler, where the current exception is still available.
            return dispatcher_.Dispatch(Traits::kCompose);
        }
    }

    const helpers::ExceptionDispatcher& Dispatcher() const noexcept { return dispatcher_; }
    // The pointer is borrowed: the provider keeps the reference, so it must not be used after the
    // provider is gone. It may be null.
    ICategoryView* CategoryView() const noexcept { return categoryView_.get(); }

    // Writes one record of the provider's own through its tracer, when the tracer grants one.
    template <class Body> void TraceNote(Body&& body) const noexcept {
        oru::TraceRecord record(Tracer());
        // Without a granted record the body is not called, so it must not do work that is needed
        // for anything but tracing. It must not throw either, as the method is noexcept.
        if (!record) return;
        oru::TraceWriter writer(record);
        body(writer);
    }

    // The base is initialised before the members, which is why dispatcher_ can already ask it for
    // the tracer. The wrapped locator is a temporary that ends with the base's initialisation.
    explicit HttpResponseProvider(IServiceLocator* serviceLocator)
        : ObjectBase(WrapLocator(serviceLocator).get()), dispatcher_(Tracer()) {}
    ~HttpResponseProvider() = default;

private:
    // Static because it runs before the base class exists. For Family the null check repeats the
    // one in Create and also covers direct construction; other styles hand a null locator on to
    // WrapServiceLocator.
    static oru::objptr_t<IServiceLocator> WrapLocator(IServiceLocator* serviceLocator) {
        if constexpr (Traits::kStyle == CreationStyle::Family) {
            if (!serviceLocator) {
                helpers::ThrowLogicError("service locator is 0", "`anonymous-namespace'::GetSocksServiceLocator",
                                         Traits::kSourceFile, Traits::kLineSocks);
            }
        }
        return helpers::WrapServiceLocator(serviceLocator, Traits::kPrefix);
    }

    // Used by the Family style. Both checks come before Fill, so no member is changed when one
    // throws; if both inputs are missing, the template is the one reported.
    void Initialize(const oru::string8_t& htmlTemplate, const oru::objptr_t<ILocalizer>& localizer) {
        if (htmlTemplate.empty()) {
            helpers::ThrowLogicError("html template is 0", Traits::kInitialize, Traits::kSourceFile,
                                     Traits::kLineTemplate);
        }
        if (!localizer) {
            helpers::ThrowLogicError("localizer is 0", Traits::kInitialize, Traits::kSourceFile, Traits::kLineLocalizer);
        }
        Fill(htmlTemplate, localizer, nullptr);
    }

    // The members are set first because both filling steps read template_ and localizer_ from the
    // object rather than from the arguments.
    void Fill(const oru::string8_t& htmlTemplate, const oru::objptr_t<ILocalizer>& localizer,
              const oru::objptr_t<ICategoryView>& categoryView) {
        template_ = htmlTemplate;
        localizer_ = localizer;
        categoryView_ = categoryView;
        TryFillOutProductName();
        TryFillOutCommonInfo();
    }

    // A failure here is reported and then dropped: the provider stays usable, and product tokens
    // not yet replaced remain in the stored template.
    void TryFillOutProductName() noexcept {
        try {
            FillOutProductInfo(localizer_, template_, Locator());
        } catch (const std::exception&) {
            dispatcher_.Dispatch(Traits::kTryProduct);
            // Has to follow Dispatch, since the text of this record points the reader to messages
            // written before it.
            if constexpr (Traits::kStyle == CreationStyle::AntiPhishing) {
                TraceNote([](oru::TraceWriter& w) {
                    w.WriteWideString(u"failed to resolve product name. See previous messages for details.");
                });
            }
        }
    }

    // Has a try block of its own, so the common texts are still filled when the product name could
    // not be resolved.
    void TryFillOutCommonInfo() noexcept {
        try {
            Traits::CommonInfo(template_, dispatcher_, localizer_);
        } catch (const std::exception&) {
            dispatcher_.Dispatch(Traits::kTryCommon);
        }
    }

    // Changed during Fill and only copied afterwards, so one provider can compose any number of
    // pages from it.
    oru::string8_t template_;
    oru::objptr_t<ILocalizer> localizer_;
    oru::objptr_t<ICategoryView> categoryView_;
    helpers::ExceptionDispatcher dispatcher_;
};

// The qualified names every provider gives to its dispatcher and its logic errors.
#define BLOCKPAGE_PROVIDER_NAMES(cls)                                                                                  \
    static constexpr const char* kCreate = cls "::Create";                                                            \
    static constexpr const char* kInitialize = cls "::Initialize";                                                    \
    static constexpr const char* kCompose = cls "::ComposeNotificationHtml";                                          \
    static constexpr const char* kTryProduct = cls "::TryFillOutProductName";                                         \
    static constexpr const char* kTryCommon = cls "::TryFillOutCommonInfo";

// Colours of the warning pages.
struct PageColours {
    const char* title;
    const char* panel;
};
inline constexpr PageColours kRedColours{"#BF0A0A", "#E33630"};
inline constexpr PageColours kAmberColours{"#DC9C00", "#FFC02D"};

// The values go in as they are, without escaping. With kAmberColours, "%TITLE_BACKGROUND%" becomes
// "#DC9C00" and "%PANEL_BACKGROUND%" becomes "#FFC02D".
inline void FillColours(oru::string8_t& page, const PageColours& colours) {
    helpers::ReplaceAll(page, "%TITLE_BACKGROUND%", colours.title);
    helpers::ReplaceAll(page, "%PANEL_BACKGROUND%", colours.panel);
}

} // namespace cf::response_provider
