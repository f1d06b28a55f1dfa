/*
 * Converts UTF-16 text to UTF-8 in two passes, first measuring and then encoding into a buffer of
 * that size, and reports lack of memory as a SystemException.
 */
#include "conversions.h"

#include "../localization/abbreviate_text.h"

#include <oru/exception.h>
#include <oru/utf.h>

#include <new>
#include <stdexcept>

namespace cf::helpers {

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
    oru::string16_t description(u"Failed to convert to UTF8 following text: ");
    // The quoted text is shortened, since the failure may be due to its very size.
    description.append(AbbreviateText(text));
    throw oru::SystemException(std::move(description), "helpers/text/conversions", 21, failure);
}

} // namespace cf::helpers
