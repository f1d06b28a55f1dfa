// Adapters from the host's ILocalizer (16-bit text, result codes) to the composition code (exceptions),
// with UTF-8 or 16-bit output.
#pragma once

#include "engine/page_composition.h"
#include "engine/scratch_arena.h"
#include "errors/exception_dispatcher.h"

#include <oru/basic_string.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

#include <string_view>
#include <type_traits>

namespace cf {

template <class CharT> class LocalizerWrapper {
public:
    virtual ~LocalizerWrapper() = default;
    // Converts the key with the multibyte conversion (std::bad_cast when it cannot), then asks the 16-bit form.
    virtual oru::basic_string_t<CharT> Localize(const oru::string8_t& key) const;
    // Raises SystemException "Failed to localize, key: ..." with the localizer's code when it has no text.
    virtual oru::basic_string_t<CharT> Localize(const oru::string16_t& key) const = 0;

protected:
    LocalizerWrapper() = default;
    LocalizerWrapper(const LocalizerWrapper&) = default;
    LocalizerWrapper& operator=(const LocalizerWrapper&) = default;
};

namespace localization {

struct Utf8OutputTransformer {
    using char_type = char;
    static constexpr const char* kConstructorName =
        "cf::localization::LocalizerWrapperImpl<char,struct cf::localization::Utf8OutputTransformer>::"
        "LocalizerWrapperImpl";
    static oru::string8_t Transform(const oru::string16_t& text);
};

template <class CharT> struct DummyOutputTransformer;
template <> struct DummyOutputTransformer<unsigned short> {
    using char_type = char16_t;
    static constexpr const char* kConstructorName =
        "cf::localization::LocalizerWrapperImpl<unsigned short,struct "
        "cf::localization::DummyOutputTransformer<unsigned short> >::LocalizerWrapperImpl";
    static oru::string16_t Transform(const oru::string16_t& text) { return text; }
};

template <class CharT, class Transformer> class LocalizerWrapperImpl final : public LocalizerWrapper<CharT> {
public:
    explicit LocalizerWrapperImpl(const oru::objptr_t<ILocalizer>& localizer);
    using LocalizerWrapper<CharT>::Localize;
    oru::basic_string_t<CharT> Localize(const oru::string16_t& key) const override;

    // Localize of an 8-bit key, with the key, the localizer's text and the UTF-8 result kept in arena memory:
    // the same lookup, the same text and the same failures, without heap blocks while the arena has room.
    std::string_view LocalizeTo(helpers::ScratchArena& arena,
                                std::string_view key) const requires std::is_same_v<Transformer, Utf8OutputTransformer>;

private:
    oru::objptr_t<ILocalizer> localizer_;
};

using Utf8LocalizerWrapper = LocalizerWrapperImpl<char, Utf8OutputTransformer>;
using WideLocalizerWrapper = LocalizerWrapperImpl<char16_t, DummyOutputTransformer<unsigned short>>;

// "$" + key replaced by value everywhere in page, with the one replace-all rule.
void ReplaceKeyToken(oru::string8_t& page, std::string_view key, std::string_view value);
void ReplaceKeyToken(helpers::PageComposition& page, std::string_view key, std::string_view value);

// Looks the key up and replaces its token; a failure goes to the dispatcher and leaves the page as it was.
void TryResolveLocalizedString(const Utf8LocalizerWrapper& wrapper, oru::string8_t& page, std::string_view key,
                               const helpers::ExceptionDispatcher& dispatcher) noexcept;
// The same on a page being composed; the text stays in the composition's arena.
void TryResolveLocalizedString(const Utf8LocalizerWrapper& wrapper, helpers::PageComposition& page,
                               std::string_view key, const helpers::ExceptionDispatcher& dispatcher) noexcept;

} // namespace localization
} // namespace cf
