// The one replace-all of page filling: every occurrence of token, found left to right without overlap in the
// text as it stood before the call, becomes value. Text inserted by the call is not searched again.
#pragma once

#include <oru/basic_string.h>

#include <string_view>

namespace cf::helpers {

void ReplaceAll(oru::string8_t& page, std::string_view token, std::string_view value);

inline std::string_view View(const oru::string8_t& text) noexcept {
    return {text.data(), text.size()};
}

} // namespace cf::helpers
