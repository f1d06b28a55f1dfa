// Shortening of texts: the URL digest (40 bytes) and texts quoted in diagnostics (100 units).
#pragma once

#include <oru/basic_string.h>

namespace cf::helpers {

// The text itself up to 40 bytes, else its first 40 bytes and "<...>".
oru::string8_t AbbreviateText(const oru::string8_t& text);
// The text itself up to 100 units, else its first 100 units and "<...>".
oru::string16_t AbbreviateText(const oru::string16_t& text);

} // namespace cf::helpers
