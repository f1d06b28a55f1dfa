/*
 * Turns a detection source number into a localization key by a one-based table lookup, so 2 reads
 * keys[1].
 */
#include "features/anti_phishing.h"

namespace cf::anti_phishing::http {

std::string_view Traits::DetectSourceKey(std::uint8_t detectSource) noexcept {
    const auto& keys = blockpage::tokens::keys::kPhishingSources; // sources 1, 2, 3
    if (detectSource < 1 || detectSource > std::size(keys)) return {};
    return keys[detectSource - 1];
}

} // namespace cf::anti_phishing::http
