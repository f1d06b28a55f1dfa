// The module's texts of result codes, and its translation of Windows error numbers into result codes.
#pragma once

#include <oru/result_code.h>

#include <cstdint>

namespace oru {

template <class CharT> class basic_string_t;

// Static UTF-16 texts of the two tables; never fail, never allocate.
const char16_t* GeneralResultText(ResultCode code) noexcept;
const char16_t* PlatformResultText(ResultCode code) noexcept;

// The text of a code as a new string on the process heap; throws std::bad_alloc.
basic_string_t<char16_t> ResultCodeToText(ResultCode code);

// Translation of a Windows error number (the value of GetLastError).
ResultCode ResultFromWin32Error(std::uint32_t error) noexcept;

} // namespace oru
