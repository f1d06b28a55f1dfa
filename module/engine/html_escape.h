// Escaping of text that comes from the intercepted traffic (the verdict's URLs), for HTML text and quoted
// attributes: a page shows exactly the characters of the text, and no token of a later fill step can be formed
// from them or across them.
#pragma once

#include "engine/scratch_arena.h"

#include <oru/basic_string.h>

#include <cstddef>
#include <string_view>

namespace cf::helpers {

// & < > " become named references, ' &#39;, % &#37; and $ &#36;. C0 controls, DEL and the invisible and
// bidirectional format characters (U+061C, U+200B-U+200F, U+202A-U+202E, U+2060-U+2069, U+FEFF) are
// percent-encoded as address bars show them, each byte "&#37;" and two upper-case hex digits, so that they can
// neither reorder nor hide what the user reads. Every other byte is copied.
oru::string8_t EscapeHtml(std::string_view text);

// The escaped form of text followed by that of tail: text itself when tail is empty and nothing in text
// needs escaping, else a copy in arena memory.
std::string_view EscapeHtml(ScratchArena& arena, std::string_view text, std::string_view tail = {});

// Bytes of the escaped form of text.
std::size_t EscapedLength(std::string_view text) noexcept;

} // namespace cf::helpers
