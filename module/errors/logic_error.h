// cf::helpers::LogicError: the module's argument and state check failure, a std::logic_error that carries
// Boost error information (description, result code) and its throw location.
#pragma once

#include "runtime/throw_sites.h"

#include <oru/result_code.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace cf::helpers {

namespace except_info {
struct Description_;
struct ResultT_;
using Description = boost::error_info<Description_, std::string>;
using ResultT = boost::error_info<ResultT_, int>;
} // namespace except_info

class LogicError : public virtual std::logic_error, public virtual boost::exception {
public:
    explicit LogicError(const std::string& message) : std::logic_error(message) {}
    // First line "file(line): Throw in function name", then one line per entry.
    const char* what() const noexcept override;

    // The result code entry, if any.
    std::optional<int> Result() const;

private:
    mutable std::string diagnostic_;
};

// Raises a LogicError at site with the description entry and, when given, the result code entry.
[[noreturn]] void ThrowLogicError(const std::string& message, const oru::ThrowSite& site,
                                  std::optional<oru::ResultCode> code = oru::rc::kInvalidArgument);

} // namespace cf::helpers
