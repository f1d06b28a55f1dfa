// The module's one UTF-8 encoder for text inserted into pages.
#pragma once

#include "engine/scratch_arena.h"

#include <oru/basic_string.h>

#include <string_view>

namespace cf::helpers {

// A surrogate pair becomes its 4-byte sequence and a lone surrogate U+FFFD; a zero unit stays a zero byte.
// The result has no allocator. Raises SystemException when memory runs out.
oru::string8_t ConvertToUtf8(const oru::string16_t& text);

// The same encoding into arena memory, with the same failure.
std::string_view ConvertToUtf8(ScratchArena& arena, const oru::string16_t& text);

} // namespace cf::helpers
