/*
 * Looks up texts by key in the host's localizer and puts them into a page in place of "$key"
 * tokens. One path works on ordinary strings, the other takes its temporary strings from the
 * page's arena. The lookups raise on failure, while the TryResolveLocalizedString functions catch
 * and report to the dispatcher, so one missing text doesn't stop the rest of the page.
 */
#include "services/localizer_wrapper_impl.h"

#include "engine/abbreviate_text.h"
#include "engine/replace_all.h"
#include "engine/utf8_encoder.h"
#include "errors/logic_error.h"
#include "runtime/conversions.h"
#include "runtime/exception.h"

#include <oru/std_errors.h>

namespace cf {
namespace {
[[noreturn]] void ThrowLocalizeFailed(const oru::string16_t& key, oru::ResultCode code) {
    oru::string16_t message(u"Failed to localize, key: ");
    message.append(helpers::AbbreviateText(key));
    throw oru::SystemException(std::move(message), oru::site::kLocalizeFailed, code);
}

// The key as the multibyte conversion gives it, into key16 (whose allocator is kept). Letters, digits and the
// other ASCII bytes are the same units in every locale the runtime supports, so they need no conversion.
void WidenKey(std::string_view key, oru::string16_t& key16) {
    // The cast matters where char is signed: byte 0xC3 would be negative and pass as below 0x80.
    // One such byte sends the whole key through the conversion.
    bool ascii = true;
    for (char c : key)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        if (oru::Failed(oru::MultibyteToWide(key.data(), key.data() + key.size(), key16))) throw oru::BadCast();
        return;
    }
    key16.resize(key.size());
    for (std::size_t i = 0; i < key.size(); ++i)
        key16[static_cast<std::uint32_t>(i)] = static_cast<char16_t>(key[i]);
}

} // namespace

// Widens the key and leaves the lookup to the UTF-16 overload. A key that can't be converted
// raises BadCast before the localizer is asked.
template <class CharT> oru::basic_string_t<CharT> LocalizerWrapper<CharT>::Localize(const oru::string8_t& key) const {
    oru::string16_t wide;
    if (oru::Failed(oru::MultibyteToWide(key.data(), key.data() + key.size(), wide))) throw oru::BadCast();
    return Localize(wide);
}

// The member bodies live in this source file, so a further character type needs its own
// instantiation here to link.
template class LocalizerWrapper<char>;
template class LocalizerWrapper<char16_t>;

namespace localization {

oru::string8_t Utf8OutputTransformer::Transform(const oru::string16_t& text) {
    return helpers::ConvertToUtf8(text);
}

template <class CharT, class Transformer>
LocalizerWrapperImpl<CharT, Transformer>::LocalizerWrapperImpl(const oru::objptr_t<ILocalizer>& localizer)
    : localizer_(localizer) {
    // The shared site names no function; In adds the one belonging to this instantiation, so the
    // trace tells the variants apart.
    if (!localizer_)
        helpers::ThrowLogicError("failed to create LocalizerWrapper",
                                 oru::site::kLocalizerWrapperNull.In(Transformer::kConstructorName));
}

template <class CharT, class Transformer>
oru::basic_string_t<CharT> LocalizerWrapperImpl<CharT, Transformer>::Localize(const oru::string16_t& key) const {
    oru::string16_t text;
    const oru::ResultCode code = localizer_->Localize(&key, &text);
    if (oru::Failed(code)) ThrowLocalizeFailed(key, code);
    return Transformer::Transform(text);
}

// Available only with the UTF-8 transformer, as it converts to UTF-8 directly instead of calling
// Transform. Key and text both use the arena as their allocator, and the returned view should be
// used only while the arena's memory lasts.
template <class CharT, class Transformer>
std::string_view LocalizerWrapperImpl<CharT, Transformer>::LocalizeTo(
    helpers::ScratchArena& arena,
    std::string_view key) const requires std::is_same_v<Transformer, Utf8OutputTransformer> {
    oru::string16_t key16(&arena);
    WidenKey(key, key16);
    oru::string16_t text(&arena);
    const oru::ResultCode code = localizer_->Localize(&key16, &text);
    if (oru::Failed(code)) ThrowLocalizeFailed(key16, code);
    return helpers::ConvertToUtf8(arena, text);
}

template class LocalizerWrapperImpl<char, Utf8OutputTransformer>;
template class LocalizerWrapperImpl<char16_t, DummyOutputTransformer<unsigned short>>;

// Replaces "$" plus the key throughout the page. Keys up to 63 characters fit the stack buffer
// with the "$"; from 64 on, a std::string holds the token.
void ReplaceKeyToken(oru::string8_t& page, std::string_view key, std::string_view value) {
    char small[64];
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

void ReplaceKeyToken(helpers::PageComposition& page, std::string_view key, std::string_view value) {
    char small[64];
    // Same 63-character limit, but longer tokens come from the page's arena. No terminator is
    // written because the view carries the length.
    char* token = key.size() + 1 <= sizeof small ? small : page.Arena().AllocateText(key.size() + 1);
    token[0] = '$';
    key.copy(token + 1, key.size());
    page.Replace(std::string_view(token, key.size() + 1), value);
}

void TryResolveLocalizedString(const Utf8LocalizerWrapper& wrapper, oru::string8_t& page, std::string_view key,
                               const helpers::ExceptionDispatcher& dispatcher) noexcept {
    try {
        // The lookup finishes before the page is touched, so a failed one leaves the token
        // standing.
        const oru::string8_t value = wrapper.Localize(oru::string8_t(key.data(), key.size(), nullptr));
        ReplaceKeyToken(page, key, helpers::View(value));
    } catch (const std::exception&) {
        dispatcher.Dispatch("cf::localization::TryResolveLocalizedString");
    }
}

void TryResolveLocalizedString(const Utf8LocalizerWrapper& wrapper, helpers::PageComposition& page,
                               std::string_view key, const helpers::ExceptionDispatcher& dispatcher) noexcept {
    try {
        // The value goes from the arena into the page without a separate string in between.
        ReplaceKeyToken(page, key, wrapper.LocalizeTo(page.Arena(), key));
    } catch (const std::exception&) {
        dispatcher.Dispatch("cf::localization::TryResolveLocalizedString");
    }
}

} // namespace localization
} // namespace cf
