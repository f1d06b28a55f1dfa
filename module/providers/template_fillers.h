// Fillers of a provider's stored template: product name and the common texts (once per provider), and the
// removal of the false-positive warning (per page, for the features that show none).
#pragma once

#include "engine/page_composition.h"
#include "errors/exception_dispatcher.h"

#include <oru/basic_string.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

#include <string_view>

namespace cf::response_provider {

struct ProductNames {
    oru::string16_t Full;
    oru::string16_t First;  // before the first space
    oru::string16_t Second; // after the first space
};

// "$PRODUCT", "$PRODNAME1", "$PRODNAME2" from the product type in the environment and its localized name.
void FillOutProductInfo(const oru::objptr_t<ILocalizer>& localizer, oru::string8_t& page,
                        IServiceLocator* serviceLocator);

// The four common texts, then "$BlockedByParentalControl".
void FillOutParentalControlCommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                                      const oru::objptr_t<ILocalizer>& localizer);

// The four common texts, then "$BlockedByWebAV".
void FillOutWebAVCommonInfo(oru::string8_t& page, const helpers::ExceptionDispatcher& dispatcher,
                            const oru::objptr_t<ILocalizer>& localizer);

// The optional initialise-stage tokens ("$LanguageTag") that a loaded template holds, one bit each in the
// order of the token table.
unsigned OptionalTextsIn(std::string_view htmlTemplate) noexcept;

// Fills the optional tokens marked in held, asking the localizer for their keys only then; a key without text
// is written to the tracer and leaves its token, like the common texts.
void FillOutOptionalTexts(oru::string8_t& page, unsigned held, const helpers::ExceptionDispatcher& dispatcher,
                          const oru::objptr_t<ILocalizer>& localizer);

// Removes "%FALSEPOSITIVEWARNURL%", then "$FalsePositiveWarn".
void ClearFalsePositiveWarning(helpers::PageComposition& page);

} // namespace cf::response_provider
