/*
 * Maps the reason of an internet usage verdict to a localization key and returns the text that the
 * given localizer wrapper yields for it.
 */
#include "internet_control_http_response_provider.h"

#include <boost/format.hpp>

namespace cf::internet_usage_control {

oru::string8_t Traits::CreateReasonDescription(localization::Utf8LocalizerWrapper wrapper,
                                               const InternetUsageControlVerdict& verdict) {
    const char* key = nullptr;
    switch (verdict.reason) {
    case DayLimitExhausted: key = "IUCDayLimitExhausted"; break;
    case ForbiddenDayPeriod: key = "IUCForbiddenDayPeriod"; break;
    case OutagePeriod: key = "IUCOutagePeriod"; break;
    // A new reason needs its own case here: a value that falls through leaves key null, and the
    // code relies on ThrowLogicError not returning.
    default:
        helpers::ThrowLogicError(
            (boost::format("CreateReasonDescription: Verdict reason is invalid: %d") % verdict.reason).str(),
            "cf::internet_usage_control::ResponseProvider::CreateReasonDescription", kSourceFile, __LINE__,
            std::nullopt);
    }
    return wrapper.Localize(oru::string8_t(key));
}

} // namespace cf::internet_usage_control
