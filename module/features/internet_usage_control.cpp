/*
 * Picks the reason text for an internet usage block: the verdict's reason selects one of three
 * keys, and the wrapper localizes that key into arena memory.
 */
#include "features/internet_usage_control.h"

#include <boost/format.hpp>

namespace cf::internet_usage_control {
std::string_view Traits::CreateReasonDescription(const localization::Utf8LocalizerWrapper& wrapper,
                                                 const InternetUsageControlVerdict& verdict,
                                                 helpers::ScratchArena& arena) {
    const auto& keys = blockpage::tokens::keys::kInternetUsageReasons;
    std::string_view key;
    switch (verdict.reason) {
    case DayLimitExhausted:
        key = keys[0];
        break;
    case ForbiddenDayPeriod:
        key = keys[1];
        break;
    case OutagePeriod:
        key = keys[2];
        break;
    // The explicit nullopt replaces the default kInvalidArgument, so Result() on this error is
    // empty. ThrowLogicError does not return, so key is set whenever the code below runs.
    default:
        helpers::ThrowLogicError(
            (boost::format("CreateReasonDescription: Verdict reason is invalid: %d") % verdict.reason).str(),
            oru::site::kInvalidReason, std::nullopt);
    }
    return wrapper.LocalizeTo(arena, key);
}

} // namespace cf::internet_usage_control
