// The type of an image from its first bytes, never from a file's name: PNG, JPEG, GIF, WebP and SVG.
#pragma once

#include <string_view>

namespace blockpage::ops {

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/svg+xml" by the bytes' signature (an SVG: an
// <svg> root element after an optional byte-order mark, XML declaration, comments and doctype); empty when the
// bytes are none of these.
std::string_view SniffImageType(std::string_view bytes) noexcept;

} // namespace blockpage::ops
