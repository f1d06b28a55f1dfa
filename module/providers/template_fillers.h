// Fillers of a provider's stored template: product name and the common texts (once per provider), and the
// removal of the false-positive warning (per page, for the features that show none).
#pragma once

#include "../helpers/exception/exception_dispatcher.h"
#include "../helpers/text/page_composition.h"

#include <oru/basic_string.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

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

// Removes "%FALSEPOSITIVEWARNURL%", then "$FalsePositiveWarn".
void ClearFalsePositiveWarning(helpers::PageComposition& page);

} // namespace cf::response_provider
