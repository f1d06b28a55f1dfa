// Named lookups of host services, and the wrapped locator each owner builds with its trace prefix.
#pragma once

#include "errors/logic_error.h"
#include "runtime/conversions.h"
#include "runtime/exception.h"
#include "services/service_locator_socks.h"
#include "services/tracer_socks.h"

#include <oru/objptr.h>

#include <string>

namespace cf::helpers {

// Asks the locator for T; raises InvalidArgumentException for a null locator and SystemException
// "Can't get interface - <name>" with the locator's code.
template <class T> oru::objptr_t<T> GetNamedInterface(IServiceLocator* locator, oru::iid_t iid, const char* name) {
    if (!locator) {
        throw oru::InvalidArgumentException(oru::string16_t(), oru::site::kGetNamedInterfaceLocator,
                                            oru::rc::kInvalidArgument);
    }
    oru::objptr_t<T> result;
    oru::ResultCode code = locator->GetInterface(iid, 0, result.PutVoid());
    if (oru::Succeeded(code) && !result) code = oru::rc::kUnexpected;
    if (oru::Failed(code)) {
        const std::string text = std::string("Can't get interface - ") + name;
        throw oru::SystemException(oru::DescriptionFromMultibyte(text.c_str()), oru::site::kGetNamedInterfaceFailed,
                                   code);
    }
    return result;
}

// The owner's wrapped locator: a tracer with the owner's prefix, and a locator that hands it out.
inline oru::objptr_t<IServiceLocator> WrapServiceLocator(IServiceLocator* locator, const char* prefix) {
    const oru::objptr_t<TracerSocks> tracer = TracerSocks::Create(locator, prefix);
    return oru::objptr_t<IServiceLocator>(ServiceLocatorSocks<oru::ITracer>::Create(tracer.get(), locator).get());
}

} // namespace cf::helpers
