// Result codes: negative means failure; facility 1 holds operating-system results.
#pragma once

#include <cstdint>

namespace oru {

using ResultCode = std::int32_t;

namespace rc {
// Negative codes are failures, so both kOk and kFalse count as success: test for kOk itself where
// 1 must not pass.
constexpr ResultCode kOk = 0;
constexpr ResultCode kFalse = 1;
// The literal does not fit a signed 32-bit integer, so it is written unsigned and cast; the set
// top bit makes the result negative, here -2147483647.
constexpr ResultCode kNoInterface = static_cast<ResultCode>(0x80000001u);
constexpr ResultCode kUnexpected = static_cast<ResultCode>(0x80000040u);
constexpr ResultCode kOutOfMemory = static_cast<ResultCode>(0x80000041u);
constexpr ResultCode kNotSupported = static_cast<ResultCode>(0x80000042u);
constexpr ResultCode kNotImplemented = static_cast<ResultCode>(0x80000043u);
constexpr ResultCode kBufferTooSmall = static_cast<ResultCode>(0x80000044u);
constexpr ResultCode kAccessDenied = static_cast<ResultCode>(0x80000045u);
constexpr ResultCode kInvalidArgument = static_cast<ResultCode>(0x80000046u);
constexpr ResultCode kUnspecified = static_cast<ResultCode>(0x8000004Bu);
constexpr ResultCode kNotFound = static_cast<ResultCode>(0x8000004Cu);
constexpr ResultCode kUnknownException = static_cast<ResultCode>(0x80000072u);
constexpr ResultCode kRequireViolation = static_cast<ResultCode>(0x80000073u);
constexpr ResultCode kInvariantViolation = static_cast<ResultCode>(0x80000074u);
constexpr ResultCode kEnsureViolation = static_cast<ResultCode>(0x80000075u);
// Bits 16 to 30 hold the facility, here 1, and the low part starts at 0x100: kFileNotFound is
// 0x80010102, entry 2 of the platform texts.
constexpr ResultCode kPlatformUnspecified = static_cast<ResultCode>(0x80010100u);
constexpr ResultCode kFileNotFound = static_cast<ResultCode>(0x80010102u);
constexpr ResultCode kPathNotFound = static_cast<ResultCode>(0x80010103u);
} // namespace rc

// The sign alone decides, so codes without a named constant are classified too.
constexpr bool Failed(ResultCode code) {
    return code < 0;
}
constexpr bool Succeeded(ResultCode code) {
    return code >= 0;
}

} // namespace oru
