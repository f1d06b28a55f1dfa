/*
 * Raises the module's check failures and renders them as text. ThrowLogicError attaches the throw
 * location, the message and an optional result code to the exception as Boost error entries;
 * what() later reads those entries back into a multi-line text, while Result() hands out just the
 * code.
 */
#include "errors/logic_error.h"

#include <boost/exception/get_error_info.hpp>

#include <cstdio>

namespace cf::helpers {

const char* LogicError::what() const noexcept {
    try {
        // The text is built on the first call and kept, so entries attached after that call no
        // longer show up in it.
        if (diagnostic_.empty()) {
            std::string text;
            const char* const* file = boost::get_error_info<boost::throw_file>(*this);
            const int* line = boost::get_error_info<boost::throw_line>(*this);
            const char* const* function = boost::get_error_info<boost::throw_function>(*this);
            if (file) {
                text += *file;
                if (line) text += "(" + std::to_string(*line) + "): ";
            }
            text += "Throw in function ";
            text += function ? *function : "(unknown)";
            text += '\n';
            if (const std::string* description = boost::get_error_info<except_info::Description>(*this)) {
                text += "[cf::helpers::except_info::Description_*] = " + *description + '\n';
            }
            if (const int* result = boost::get_error_info<except_info::ResultT>(*this)) {
                text += "[cf::helpers::except_info::ResultT_*] = " + std::to_string(*result) + '\n';
            }
            diagnostic_ = std::move(text);
        }
        return diagnostic_.c_str();
    } catch (...) {
        // Building the text may run out of memory, and what() is noexcept, so it falls back to the
        // plain message.
        return std::logic_error::what();
    }
}

std::optional<int> LogicError::Result() const {
    if (const int* result = boost::get_error_info<except_info::ResultT>(*this)) return *result;
    return std::nullopt;
}

void ThrowLogicError(const std::string& message, const oru::ThrowSite& site, std::optional<oru::ResultCode> code) {
    LogicError error(message);
    error << boost::throw_function(site.function) << boost::throw_file(site.file) << boost::throw_line(site.line)
          << except_info::Description(message);
    if (code) error << except_info::ResultT(*code);
    throw error;
}

} // namespace cf::helpers
