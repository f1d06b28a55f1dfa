#include "features/anti_phishing.h"

namespace cf::anti_phishing::http {

const char* Traits::DetectSourceKey(std::uint8_t detectSource) noexcept {
    switch (detectSource) {
    case 1:
        return "DetectDatabase";
    case 2:
        return "DetectHeuristic";
    case 3:
        return "DetectCloud";
    default:
        return "";
    }
}

} // namespace cf::anti_phishing::http
