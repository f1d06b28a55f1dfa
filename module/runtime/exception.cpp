/*
 * Implements the exception base, the result code variant and the text built from them. DisplayText
 * joins the class name from what(), the virtual GetDescription and the throw place, so an
 * exception with a code shows that code without DisplayText knowing its type.
 */
#include "runtime/exception.h"
#include "runtime/conversions.h"
#include "runtime/result_text.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <typeinfo>

namespace oru {

Exception::Exception(string16_t description, const char* file, std::int32_t line)
    : file_(file), line_(line), description_(std::move(description)) {}

// Nested exceptions are cloned, not shared, so a copy owns its whole chain; each Clone runs this
// constructor again for the next level.
Exception::Exception(const Exception& other)
    : std::exception(other), file_(other.file_), line_(other.line_), description_(other.description_),
      nested_(other.nested_ ? other.nested_->Clone() : nullptr) {}

Exception::~Exception() = default;

string16_t Exception::GetDescription() const {
    return description_;
}

ResultCodeException::ResultCodeException(string16_t description, const char* file, std::int32_t line, ResultCode code)
    : ExceptionBase(std::move(description), file, line), code_(code) {}

string16_t ResultCodeException::GetDescription() const {
    string16_t text = Description();
    if (!text.empty()) text.append(u": ", 2);
    std::ostringstream stream;
    stream << "0x" << std::hex;
    // The width holds for the next insertion only, so it is set after "0x" has gone out: code 10
    // gives 0x0000000a.
    stream.width(8);
    stream.fill('0');
    stream << static_cast<std::uint32_t>(code_);
    const std::string digits = stream.str();
    string16_t wide;
    if (Failed(MultibyteToWide(digits.data(), digits.data() + digits.size(), wide))) throw BadAlloc();
    text.append(wide);
    text.append(u" (", 2);
    text.append(ResultCodeToText(code_));
    text.push_back(u')');
    return text;
}

string16_t DescriptionFromMultibyte(const char* text) {
    string16_t description;
    // A message that cannot be converted is replaced rather than reported, so the caller can still
    // throw its own exception.
    if (Failed(MultibyteToWide(text, description))) description = u"Unknown description";
    return description;
}

string16_t DisplayText(const Exception& exception) {
    string16_t name;
    if (Failed(MultibyteToWide(exception.what(), name))) throw BadCast();
    string16_t file;
    // A null file is allowed and leaves the name empty, as in "RuntimeError - text. At (12) ".
    if (exception.File() && Failed(MultibyteToWide(exception.File(), file))) throw BadCast();
    // The longest value, -2147483648, takes 11 characters and the terminating zero.
    char line[16];
    std::snprintf(line, sizeof line, "%d", static_cast<int>(exception.Line()));
    string16_t digits;
    if (Failed(MultibyteToWide(line, digits))) throw BadCast();

    string16_t text = std::move(name);
    text.append(u" - ", 3);
    text.append(exception.GetDescription());
    text.append(u". At ", 5);
    text.append(file);
    text.push_back(u'(');
    text.append(digits);
    text.append(u") ", 2);
    return text;
}

} // namespace oru
