/*
 * Checks the environment pointer once at construction, so Expand can call through it without a
 * null test, and turns failed codes into exceptions.
 */
#include "services/environment_wrapper.h"

#include "errors/logic_error.h"
#include "runtime/exception.h"

namespace cf {

EnvironmentWrapper::EnvironmentWrapper(const oru::objptr_t<IEnvironment>& environment) : environment_(environment) {
    if (!environment_) {
        helpers::ThrowLogicError("environment interface is mandatory", oru::site::kEnvironmentMandatory);
    }
}

oru::string16_t EnvironmentWrapper::Expand(const oru::string16_t& text) const {
    oru::string16_t result;
    const oru::ResultCode code = environment_->Expand(text.c_str(), &result);
    if (oru::Failed(code)) {
        // The message quotes the text as passed in, unexpanded; result is discarded on this path.
        oru::string16_t message(u"failed to expand environment variable: ");
        message.append(text);
        throw oru::SystemException(std::move(message), oru::site::kEnvironmentExpand, code);
    }
    return result;
}

} // namespace cf
