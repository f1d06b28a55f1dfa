/*
 * Wraps the host's environment interface so that failures arrive as exceptions instead of result
 * codes. The constructor refuses a null interface, which lets Expand use the pointer without a
 * test.
 */
#include "environment_wrapper.h"

#include "../exception/logic_error.h"

#include <oru/exception.h>

namespace cf {
namespace {
constexpr char kSourceFile[] = "helpers/environment/environment_wrapper";
}

EnvironmentWrapper::EnvironmentWrapper(const oru::objptr_t<IEnvironment>& environment) : environment_(environment) {
    if (!environment_) {
        helpers::ThrowLogicError("environment interface is mandatory", "cf::EnvironmentWrapper::EnvironmentWrapper",
                                 kSourceFile, __LINE__);
    }
}

oru::string16_t EnvironmentWrapper::Expand(const oru::string16_t& text) const {
    oru::string16_t result;
    const oru::ResultCode code = environment_->Expand(text.c_str(), &result);
    if (oru::Failed(code)) {
        // The unexpanded text goes into the message, and the failing code travels with the
        // exception.
        oru::string16_t message(u"failed to expand environment variable: ");
        message.append(text);
        throw oru::SystemException(std::move(message), kSourceFile, __LINE__, code);
    }
    return result;
}

} // namespace cf
