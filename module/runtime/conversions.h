// Strict conversions between 16-bit text and the C runtime's current multibyte encoding.
#pragma once

#include <oru/basic_string.h>
#include <oru/result_code.h>

#include <climits>
#include <cstddef>

namespace oru {

// [first, last) in the current multibyte encoding -> out. 0x80000046 for an invalid sequence, 0x80000041 when
// memory runs out; out is unchanged on failure.
ResultCode MultibyteToWide(const char* first, const char* last, string16_t& out);

// [first, last) of 16-bit text -> out in the current multibyte encoding; a surrogate pair is one character.
// 0x80000046 when a character has no multibyte form, 0x80000041 when memory runs out; out unchanged on failure.
ResultCode WideToMultibyte(const char16_t* first, const char16_t* last, string8_t& out);

// The multibyte form of one character: byte count written to out (room for MB_LEN_MAX), -1 if it has none.
// In the runtime's default locale only code points up to 255 have a form, the byte of the same value.
int EncodeMultibyteCharacter(char32_t codePoint, char* out) noexcept;

// Convenience for texts built from literals: the 16-bit form of a zero-terminated multibyte text.
ResultCode MultibyteToWide(const char* text, string16_t& out);

} // namespace oru
