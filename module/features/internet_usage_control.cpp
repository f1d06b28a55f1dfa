#include "features/internet_usage_control.h"

#include <boost/format.hpp>

namespace cf::internet_usage_control {
std::string_view Traits::CreateReasonDescription(const localization::Utf8LocalizerWrapper& wrapper,
                                                 const InternetUsageControlVerdict& verdict,
                                                 helpers::ScratchArena& arena) {
    const char* key = nullptr;
    switch (verdict.reason) {
    case DayLimitExhausted:
        key = "IUCDayLimitExhausted";
        break;
    case ForbiddenDayPeriod:
        key = "IUCForbiddenDayPeriod";
        break;
    case OutagePeriod:
        key = "IUCOutagePeriod";
        break;
    default:
        helpers::ThrowLogicError(
            (boost::format("CreateReasonDescription: Verdict reason is invalid: %d") % verdict.reason).str(),
            oru::site::kInvalidReason, std::nullopt);
    }
    return wrapper.LocalizeTo(arena, key);
}

} // namespace cf::internet_usage_control
