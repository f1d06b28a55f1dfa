// HTML escaping of text that comes from the intercepted traffic.
#pragma once

#include "scratch_arena.h"

#include <oru/basic_string.h>

#include <cstddef>
#include <string_view>

namespace cf::helpers {

// & < > " become named references, ' becomes &#39;; every other byte is copied.
oru::string8_t EscapeHtml(std::string_view text);

// The escaped form of text followed by that of tail: text itself when tail is empty and nothing in text
// needs escaping, else a copy in arena memory.
std::string_view EscapeHtml(ScratchArena& arena, std::string_view text, std::string_view tail = {});

// Bytes of the escaped form of text.
std::size_t EscapedLength(std::string_view text) noexcept;

} // namespace cf::helpers
