/*
 * Encodes UTF-16 as UTF-8 in two passes, one to measure and one to write, so the output is
 * allocated once at its exact size. One overload fills a string of its own, the other takes arena
 * memory and returns a view of it. Both turn a failed allocation or an excessive length into the
 * same exception, which quotes the text in abbreviated form.
 */
#include "engine/utf8_encoder.h"

#include "engine/abbreviate_text.h"
#include "runtime/exception.h"

#include <oru/utf.h>

#include <new>
#include <stdexcept>

namespace cf::helpers {
namespace {

[[noreturn]] void ThrowConversionFailed(const oru::string16_t& text, oru::ResultCode failure) {
    oru::string16_t description(u"Failed to convert to UTF8 following text: ");
    description.append(AbbreviateText(text));
    throw oru::SystemException(std::move(description), oru::site::kUtf8Conversion, failure);
}

} // namespace

oru::string8_t ConvertToUtf8(const oru::string16_t& text) {
    oru::string8_t result;
    oru::ResultCode failure = oru::rc::kOk;
    try {
        result.resize(oru::utf::Utf8LengthOf(text.data(), text.size()));
        oru::utf::EncodeUtf16AsUtf8(text.data(), text.size(), result.data());
        return result;
    } catch (const std::bad_alloc&) {
        failure = oru::rc::kOutOfMemory;
    } catch (const std::length_error&) {
        failure = oru::rc::kOutOfMemory;
    }
    // Reached only after one of the handlers has set failure, since success returns inside the try
    // block.
    ThrowConversionFailed(text, failure);
}

std::string_view ConvertToUtf8(ScratchArena& arena, const oru::string16_t& text) {
    // Texts are mostly ASCII: units below 0x80 are one byte each, the rest go through the general encoder.
    const char16_t* units = text.data();
    const std::size_t count = text.size();
    std::size_t ascii = 0;
    // Surrogates lie above 0x80, so the prefix can never end inside a pair. For "abé" it is 2
    // units, and the rest adds 2 bytes, giving a size of 4.
    while (ascii < count && units[ascii] < 0x80)
        ++ascii;
    const std::size_t size = ascii + oru::utf::Utf8LengthOf(units + ascii, count - ascii);
    char* out = nullptr;
    try {
        // The arena itself has no such limit; the check makes this overload refuse the same
        // lengths as a string would.
        if (size >= oru::string8_t::kLimit) oru::string8_t::ThrowTooLong();
        out = arena.AllocateText(size);
    } catch (const std::bad_alloc&) {
        ThrowConversionFailed(text, oru::rc::kOutOfMemory);
    } catch (const std::length_error&) {
        ThrowConversionFailed(text, oru::rc::kOutOfMemory);
    }
    for (std::size_t i = 0; i < ascii; ++i)
        out[i] = static_cast<char>(units[i]);
    oru::utf::EncodeUtf16AsUtf8(units + ascii, count - ascii, out + ascii);
    // The view has no terminating zero and is valid only as long as the arena.
    return {out, size};
}

} // namespace cf::helpers
