// Windows paths for the Linux file calls: UTF-16 to UTF-8 with every backslash read as a folder separator.
#pragma once

#include <optional>
#include <string>

namespace oru_platform {

// The UTF-8 path of a zero-terminated UTF-16 path. A valid surrogate pair becomes its 4-byte sequence; a lone
// surrogate makes the name invalid (nullopt). Throws std::bad_alloc.
std::optional<std::string> Utf8PathFromWide(const char16_t* path);

// The UTF-16 of a UTF-8 path as it is (separators kept); nullopt for bytes that are not UTF-8. Throws std::bad_alloc.
std::optional<std::u16string> WidePathFromUtf8(const std::string& path);

} // namespace oru_platform
