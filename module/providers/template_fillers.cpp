/*
 * Replaces placeholders in a page with localized texts. Product names are looked up as wide
 * strings under a key built from the product type and converted to UTF-8; the other texts go
 * through a UTF-8 wrapper, one key at a time. The exported parental control and web antivirus
 * fillers share one helper that adds a single feature text to the common ones. OptionalTextsIn and
 * FillOutOptionalTexts work as a pair: the first turns a template into a bit mask, and the second
 * walks the same token table to fill the marked entries. No state is kept between calls.
 */
#include "providers/template_fillers.h"

#include "engine/replace_all.h"
#include "engine/utf8_encoder.h"
#include "errors/logic_error.h"
#include "runtime/exception.h"
#include "runtime/objclient.h"
#include "services/environment_wrapper.h"
#include "services/localizer_wrapper_impl.h"
#include "tokens/page_tokens.h"

namespace cf::response_provider {
namespace {

// A type that expands to "Pro" gives the key "ProductName_Pro_Full". If the text for it is "Alpha
// Web Guard", First becomes "Alpha" and Second "Web Guard", because the split is made at the first
// space alone.
ProductNames ResolveProductNames(const EnvironmentWrapper& environment,
                                 const localization::WideLocalizerWrapper& localizer) {
    const oru::string16_t type = environment.Expand(oru::string16_t(u"%ProductType%"));
    oru::string16_t key(u"ProductName_");
    key.append(type);
    key.append(u"_Full");
    ProductNames names;
    names.Full = localizer.Localize(key);
    const char16_t* begin = names.Full.data();
    const char16_t* end = begin + names.Full.size();
    const char16_t* space = std::find(begin, end, u' ');
    if (space != end) {
        names.First.assign(begin, space);
        names.Second.assign(space + 1, end);
    } else {
        // Without a space, Second stays empty, so "$PRODNAME2" is later replaced by nothing while
        // "$PRODNAME1" gets the full name.
        names.First = names.Full;
    }
    return names;
}

void FillOutCommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                       const oru::objptr_t<ILocalizer>& localizer) {
    if (!localizer) {
        helpers::ThrowLogicError("localizer is 0", oru::site::kCommonInfoLocalizer);
    }
    const localization::Utf8LocalizerWrapper wrapper(localizer);
    static constexpr auto kKeys = blockpage::tokens::CommonTextKeys();
    for (std::string_view key : kKeys) {
        localization::TryResolveLocalizedString(wrapper, page, key, dispatcher);
    }
}

void FillOutFeatureCommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                              const oru::objptr_t<ILocalizer>& localizer, const oru::ThrowSite& localizerSite,
                              std::string_view featureKey) {
    // Checked here although FillOutCommonInfo checks too, so that the error carries the feature's
    // own throw site.
    if (!localizer) helpers::ThrowLogicError("localizer is 0", localizerSite);
    FillOutCommonInfo(page, dispatcher, localizer);
    const localization::Utf8LocalizerWrapper wrapper(localizer);
    localization::TryResolveLocalizedString(wrapper, page, featureKey, dispatcher);
}

} // namespace

void FillOutProductInfo(const oru::objptr_t<ILocalizer>& localizer, oru::string8_t& page,
                        IServiceLocator* serviceLocator) {
    if (!serviceLocator) helpers::ThrowLogicError("serviceLocator is 0", oru::site::kProductInfoLocator);
    if (!localizer) helpers::ThrowLogicError("localizer is 0", oru::site::kProductInfoLocalizer);
    const EnvironmentWrapper environment(oru::GetInterfaceChecked<IEnvironment>(serviceLocator));
    const localization::WideLocalizerWrapper wrapper(localizer);
    // All names are resolved before the first replacement, so a lookup that throws leaves the page
    // with its product tokens untouched.
    const ProductNames names = ResolveProductNames(environment, wrapper);
    // The converted string is a temporary that lives until ReplaceAll returns; the view of it must
    // not be kept longer.
    helpers::ReplaceAll(page, blockpage::tokens::Token("$PRODUCT"), helpers::View(helpers::ConvertToUtf8(names.Full)));
    helpers::ReplaceAll(page, blockpage::tokens::Token("$PRODNAME1"),
                        helpers::View(helpers::ConvertToUtf8(names.First)));
    helpers::ReplaceAll(page, blockpage::tokens::Token("$PRODNAME2"),
                        helpers::View(helpers::ConvertToUtf8(names.Second)));
}

void FillOutParentalControlCommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                                      const oru::objptr_t<ILocalizer>& localizer) {
    FillOutFeatureCommonInfo(page, dispatcher, localizer, oru::site::kParentalCommonInfoLocalizer,
                             blockpage::tokens::keys::kParentalText[0]);
}

void FillOutWebAVCommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                            const oru::objptr_t<ILocalizer>& localizer) {
    FillOutFeatureCommonInfo(page, dispatcher, localizer, oru::site::kWebAVCommonInfoLocalizer,
                             blockpage::tokens::keys::kWebAVText[0]);
}

// The bit moves on for optional entries alone, so if the first and third optional tokens are
// present the result is 1 | 4 = 5. The table must not hold more optional entries than unsigned has
// bits, or the later ones are lost.
unsigned OptionalTextsIn(std::string_view htmlTemplate) noexcept {
    unsigned held = 0;
    unsigned bit = 1;
    for (const blockpage::tokens::TokenEntry& entry : blockpage::tokens::kTokens) {
        if (!entry.optional) continue;
        if (htmlTemplate.find(entry.token) != std::string_view::npos) held |= bit;
        bit <<= 1;
    }
    return held;
}

void FillOutOptionalTexts(oru::string8_t& page, unsigned held, const helpers::ExceptionDispatcher& dispatcher,
                          const oru::objptr_t<ILocalizer>& localizer) {
    // Unlike the other fillers, this one treats a null localizer as nothing to do.
    if (held == 0 || !localizer) return;
    const localization::Utf8LocalizerWrapper wrapper(localizer);
    unsigned bit = 1;
    for (const blockpage::tokens::TokenEntry& entry : blockpage::tokens::kTokens) {
        if (!entry.optional) continue;
        if (held & bit) localization::TryResolveLocalizedString(wrapper, page, entry.keys[0], dispatcher);
        // Advances for unmarked optional entries as well; otherwise the bits would no longer line
        // up with those set by OptionalTextsIn.
        bit <<= 1;
    }
}

void ClearFalsePositiveWarning(helpers::PageComposition& page) {
    page.Replace(blockpage::tokens::Token("%FALSEPOSITIVEWARNURL%"), {});
    page.Replace(blockpage::tokens::Token("$FalsePositiveWarn"), {});
}

} // namespace cf::response_provider
