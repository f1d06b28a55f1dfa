// The notification page providers of all six features, written once and parameterised by a traits record per
// feature: interface, trace prefix, throw sites, memory, creation style, the feature's compose steps and closing
// step.
#pragma once

#include "engine/abbreviate_text.h"
#include "engine/html_escape.h"
#include "engine/page_composition.h"
#include "engine/replace_all.h"
#include "engine/scratch_arena.h"
#include "engine/token_index.h"
#include "errors/boundary_guard.h"
#include "errors/exception_dispatcher.h"
#include "errors/logic_error.h"
#include "providers/template_fillers.h"
#include "runtime/exception.h"
#include "runtime/objbase.h"
#include "runtime/objclient.h"
#include "runtime/trace_record.h"
#include "services/get_interface.h"
#include "services/localizer_wrapper_impl.h"
#include "tokens/page_tokens.h"

#include <oru/blockpage.h>
#include <oru/feature_table.h>
#include <oru/objptr.h>

#include <optional>
#include <string_view>

namespace cf::response_provider {

// How a provider is created and checks its inputs.
enum class CreationStyle {
    Family,         // checked Create + Initialize, locator wrapped with a null check, host allocator memory
    AntiPhishing,   // checks in Create with its own messages, module new memory, extra product-name record
    WebSiteControl, // no checks, host allocator memory, holds a category view
};

template <class Traits>
class HttpResponseProvider final
    : public oru::CountedObject<HttpResponseProvider<Traits>, Traits::kMemory, typename Traits::Interface>,
      public oru::ObjectBase {
public:
    using Interface = typename Traits::Interface;
    using Verdict = typename Interface::verdict_type;

    // Builds a ready provider: stored template filled with the product name and the common texts.
    static oru::objptr_t<Interface> Create(const oru::string8_t& htmlTemplate,
                                           const oru::objptr_t<ILocalizer>& localizer,
                                           const oru::objptr_t<ICategoryView>& categoryView,
                                           IServiceLocator* serviceLocator) {
        oru::objptr_t<HttpResponseProvider> provider;
        if constexpr (Traits::kStyle == CreationStyle::Family) {
            if (!serviceLocator) helpers::ThrowLogicError("service locator is 0", Traits::kSites.CreateLocator());
            provider = oru::CreateChecked<HttpResponseProvider>(serviceLocator, Traits::kSites.CreateFailed(),
                                                                u"Can't create instance");
            provider->Initialize(htmlTemplate, localizer);
        } else if constexpr (Traits::kStyle == CreationStyle::AntiPhishing) {
            if (!serviceLocator) {
                helpers::ThrowLogicError("ResponseProvider::Create(): service locator is mandatory",
                                         Traits::kSites.CheckedCreateLocator());
            }
            if (htmlTemplate.empty()) {
                helpers::ThrowLogicError("ResponseProvider::Create(): html template is empty",
                                         Traits::kSites.CheckedCreateTemplate());
            }
            if (!localizer) {
                helpers::ThrowLogicError("ResponseProvider::Create(): localizer is mandatory",
                                         Traits::kSites.CheckedCreateLocalizer());
            }
            provider = oru::CreateChecked<HttpResponseProvider>(
                serviceLocator, Traits::kSites.CheckedCreateFailed(),
                u"ResponseProvider::Create(): failed to create anti-phishing response provider");
            provider->Fill(htmlTemplate, localizer, categoryView);
        } else {
            provider = oru::CreateChecked<HttpResponseProvider, oru::CheckResultFailedException>(
                serviceLocator, Traits::kSites.UncheckedCreateFailed(), u"");
            provider->Fill(htmlTemplate, localizer, categoryView);
        }
        return oru::objptr_t<Interface>(provider.get());
    }

    // The steps of the compose stage run on a composition over the stored template (see PageComposition);
    // the page is written once: into the caller's buffer when the string already uses the stored template's
    // allocator and has room (nothing allocated, no reference taken), else into one buffer of its final size
    // from that allocator, moved into the caller's string.
    oru::ResultCode ORU_CALL ComposeNotificationHtml(const Verdict* verdict, oru::string8_t* page) override {
        return helpers::Guard(helpers::DispatchTo{dispatcher_, Traits::kSites.compose}, [&] {
            if (!verdict) helpers::ThrowLogicError("verdict is mandatory", Traits::kSites.VerdictMandatory());
            if (!page) helpers::ThrowLogicError("page is mandatory", Traits::kSites.PageMandatory());
            helpers::ScratchArena arena;
            helpers::PageComposition composition(helpers::View(template_), index_, arena);
            const std::string_view url = helpers::View(Traits::Url(*verdict));
            const std::string_view escapedUrl = helpers::EscapeHtml(arena, url);
            composition.Replace(blockpage::tokens::Token("%URLTOREPORT%"), escapedUrl);
            composition.Replace(blockpage::tokens::Token("%URLTOREPORTDIGEST%"), EscapedDigest(arena, url, escapedUrl));
            // The provider's own wrapper when it has a localizer; without one, making a wrapper here raises the
            // wrapper's null-localizer failure, which the page's result reports.
            std::optional<localization::Utf8LocalizerWrapper> ownWrapper;
            const localization::Utf8LocalizerWrapper& wrapper = wrapper_ ? *wrapper_ : ownWrapper.emplace(localizer_);
            Traits::FeatureSteps(*this, composition, *verdict, wrapper);
            localization::TryResolveLocalizedString(wrapper, composition, blockpage::tokens::keys::kTimestamp[0].data(),
                                                    dispatcher_);
            Traits::Closing(composition, *verdict);
            if (page->allocator() == template_.allocator() && page->capacity() >= composition.Size()) {
                composition.WriteTo(*page);
            } else {
                oru::string8_t result(template_.allocator());
                composition.WriteTo(result);
                *page = std::move(result);
            }
            return oru::rc::kOk;
        });
    }

    const helpers::ExceptionDispatcher& Dispatcher() const noexcept { return dispatcher_; }
    ICategoryView* CategoryView() const noexcept { return categoryView_.get(); }
    // What joins the categories of a category verdict: the translation's CategorySeparator, else ", ".
    std::string_view CategorySeparator() const noexcept {
        return categorySeparator_ ? helpers::View(*categorySeparator_) : std::string_view(", ");
    }

    // Writes one record of the provider's own through its tracer, when the tracer grants one.
    template <class Body> void TraceNote(Body&& body) const noexcept {
        oru::TraceRecord record(Tracer());
        if (!record) return;
        oru::TraceWriter writer(record);
        body(writer);
    }

    explicit HttpResponseProvider(IServiceLocator* serviceLocator)
        : ObjectBase(WrapLocator(serviceLocator).get()), dispatcher_(Tracer()) {}
    ~HttpResponseProvider() = default;

private:
    // Every token of the compose stage, of all features: their places in the stored template are found once.
    static constexpr auto kComposeTokens = blockpage::tokens::TokensOfStage<blockpage::tokens::Stage::kCompose>();

    // The escaped form of AbbreviateText(url): the escaped URL itself up to 40 bytes, else the escaped cut
    // (DigestLength) and the escaped "<...>".
    static std::string_view EscapedDigest(helpers::ScratchArena& arena, std::string_view url,
                                          std::string_view escapedUrl) {
        if (url.size() <= helpers::kDigestLimit) return escapedUrl;
        return helpers::EscapeHtml(arena, url.substr(0, helpers::DigestLength(url)), "<...>");
    }

    static oru::objptr_t<IServiceLocator> WrapLocator(IServiceLocator* serviceLocator) {
        if constexpr (Traits::kStyle == CreationStyle::Family) {
            if (!serviceLocator) {
                helpers::ThrowLogicError("service locator is 0", Traits::kSites.SocksLocator());
            }
        }
        return helpers::WrapServiceLocator(serviceLocator, Traits::kPrefix);
    }

    void Initialize(const oru::string8_t& htmlTemplate, const oru::objptr_t<ILocalizer>& localizer) {
        if (htmlTemplate.empty()) {
            helpers::ThrowLogicError("html template is 0", Traits::kSites.InitializeTemplate());
        }
        if (!localizer) {
            helpers::ThrowLogicError("localizer is 0", Traits::kSites.InitializeLocalizer());
        }
        Fill(htmlTemplate, localizer, nullptr);
    }

    void Fill(const oru::string8_t& htmlTemplate, const oru::objptr_t<ILocalizer>& localizer,
              const oru::objptr_t<ICategoryView>& categoryView) {
        template_ = htmlTemplate;
        localizer_ = localizer;
        if (localizer_) wrapper_.emplace(localizer_);
        categoryView_ = categoryView;
        const unsigned optionalTexts = OptionalTextsIn(helpers::View(template_));
        TryFillOutProductName();
        TryFillOutCommonInfo(optionalTexts);
        if constexpr (Traits::kStyle == CreationStyle::WebSiteControl) ReadCategorySeparator();
        index_.Build(helpers::View(template_), kComposeTokens);
    }

    void TryFillOutProductName() noexcept {
        try {
            FillOutProductInfo(localizer_, template_, Locator());
        } catch (const std::exception&) {
            dispatcher_.Dispatch(Traits::kSites.tryProduct);
            if constexpr (Traits::kStyle == CreationStyle::AntiPhishing) {
                TraceNote([](oru::TraceWriter& w) {
                    w.WriteWideString(u"failed to resolve product name. See previous messages for details.");
                });
            }
        }
    }

    void TryFillOutCommonInfo(unsigned optionalTexts) noexcept {
        try {
            Traits::CommonInfo(template_, dispatcher_, localizer_);
            FillOutOptionalTexts(template_, optionalTexts, dispatcher_, localizer_);
        } catch (const std::exception&) {
            dispatcher_.Dispatch(Traits::kSites.tryCommon);
        }
    }

    // The optional key CategorySeparator, asked once: a translation without it (or any failure to get it) keeps
    // ", " and writes no record.
    void ReadCategorySeparator() noexcept {
        if (!wrapper_) return;
        try {
            categorySeparator_.emplace(
                wrapper_->Localize(oru::string8_t(blockpage::tokens::keys::kCategorySeparator.data())));
        } catch (const std::exception&) {
            categorySeparator_.reset();
        }
    }

    oru::string8_t template_;
    helpers::TokenIndex index_;
    oru::objptr_t<ILocalizer> localizer_;
    // Over localizer_, shared by all compositions (its lookups are const), so that a composition changes no
    // reference count. Declared after localizer_, so that localizer_ still gives the localizer's last release.
    std::optional<localization::Utf8LocalizerWrapper> wrapper_;
    oru::objptr_t<ICategoryView> categoryView_;
    std::optional<oru::string8_t> categorySeparator_;
    helpers::ExceptionDispatcher dispatcher_;
};

// Colours of the warning pages.
struct PageColours {
    const char* title;
    const char* panel;
};
inline constexpr PageColours kRedColours{"#BF0A0A", "#E33630"};
inline constexpr PageColours kAmberColours{"#DC9C00", "#FFC02D"};

inline void FillColours(helpers::PageComposition& page, const PageColours& colours) {
    page.Replace(blockpage::tokens::Token("%TITLE_BACKGROUND%"), colours.title);
    page.Replace(blockpage::tokens::Token("%PANEL_BACKGROUND%"), colours.panel);
}

} // namespace cf::response_provider
