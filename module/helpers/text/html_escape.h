// HTML escaping of text that comes from the intercepted traffic.
#pragma once

#include <oru/basic_string.h>

#include <string_view>

namespace cf::helpers {

// & < > " become named references, ' becomes &#39;; every other byte is copied.
oru::string8_t EscapeHtml(std::string_view text);

} // namespace cf::helpers
