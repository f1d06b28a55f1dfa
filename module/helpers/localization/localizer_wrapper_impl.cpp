/*
 * Looks up localized texts through the host's localizer and puts them into a page. An 8-bit key is
 * widened and passed to the 16-bit overload, which calls the localizer, and a transformer turns
 * the 16-bit result into the output type. Failures travel as exceptions up to
 * TryResolveLocalizedString, which hands them to the dispatcher so that one missing text does not
 * stop the page.
 */
#include "localizer_wrapper_impl.h"

#include "../exception/logic_error.h"
#include "../text/conversions.h"
#include "../text/replace_all.h"
#include "abbreviate_text.h"

#include <oru/conversions.h>
#include <oru/exception.h>
#include <oru/std_errors.h>

namespace cf {
namespace {
constexpr char kSourceFile[] = "helpers/localization/localizer_wrapper_impl";
}

template <class CharT> oru::basic_string_t<CharT> LocalizerWrapper<CharT>::Localize(const oru::string8_t& key) const {
    oru::string16_t wide;
    if (oru::Failed(oru::MultibyteToWide(key.data(), key.data() + key.size(), wide))) throw oru::BadCast();
    return Localize(wide);
}

// The member templates are defined in this source file, so the character types used elsewhere need
// an instantiation here.
template class LocalizerWrapper<char>;
template class LocalizerWrapper<char16_t>;

namespace localization {

oru::string8_t Utf8OutputTransformer::Transform(const oru::string16_t& text) { return helpers::ConvertToUtf8(text); }

template <class CharT, class Transformer>
LocalizerWrapperImpl<CharT, Transformer>::LocalizerWrapperImpl(const oru::objptr_t<ILocalizer>& localizer)
    : localizer_(localizer) {
    // Localize relies on this check and uses the pointer untested.
    if (!localizer_) helpers::ThrowLogicError("failed to create LocalizerWrapper", Transformer::kConstructorName,
                                              kSourceFile, __LINE__);
}

template <class CharT, class Transformer>
oru::basic_string_t<CharT> LocalizerWrapperImpl<CharT, Transformer>::Localize(const oru::string16_t& key) const {
    oru::string16_t text;
    const oru::ResultCode code = localizer_->Localize(&key, &text);
    if (oru::Failed(code)) {
        oru::string16_t message(u"Failed to localize, key: ");
        message.append(helpers::AbbreviateText(key));
        throw oru::SystemException(std::move(message), kSourceFile, __LINE__, code);
    }
    return Transformer::Transform(text);
}

template class LocalizerWrapperImpl<char, Utf8OutputTransformer>;
template class LocalizerWrapperImpl<char16_t, DummyOutputTransformer<unsigned short>>;

void ReplaceKeyToken(oru::string8_t& page, std::string_view key, std::string_view value) {
    char small[64];
    // One byte is for the '$', so keys up to 63 bytes use the stack buffer and longer ones a
    // std::string.
    if (key.size() + 1 <= sizeof small) {
        small[0] = '$';
        key.copy(small + 1, key.size());
        helpers::ReplaceAll(page, std::string_view(small, key.size() + 1), value);
    } else {
        std::string token = "$";
        token.append(key);
        helpers::ReplaceAll(page, token, value);
    }
}

void TryResolveLocalizedString(const Utf8LocalizerWrapper& wrapper, oru::string8_t& page, std::string_view key,
                               const helpers::ExceptionDispatcher& dispatcher) noexcept {
    try {
        // Localizing comes first, so a failed lookup leaves the page unchanged with its token in
        // place.
        const oru::string8_t value = wrapper.Localize(oru::string8_t(key.data(), key.size(), nullptr));
        ReplaceKeyToken(page, key, helpers::View(value));
    } catch (const std::exception&) {
        dispatcher.Dispatch("cf::localization::TryResolveLocalizedString");
    }
}

} // namespace localization
} // namespace cf
