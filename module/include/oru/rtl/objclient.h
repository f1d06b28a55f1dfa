// Client-side lookups of the framework that raise on failure.
#pragma once

#include <oru/exception.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

namespace oru {

// Asks the locator for T; raises SystemException "Can't get interface" with the locator's code.
template <class T> objptr_t<T> GetInterfaceChecked(IServiceLocator* locator, iid_t iid = T::kIid) {
    objptr_t<T> result;
    ResultCode code = locator ? locator->GetInterface(iid, 0, result.PutVoid()) : rc::kInvalidArgument;
    if (Succeeded(code) && !result) code = rc::kUnexpected;
    if (Failed(code)) throw SystemException(u"Can't get interface", site::kGetInterfaceChecked, code);
    return result;
}

// Runs a creation function (ResultCode(IServiceLocator*, objptr_t<T>&)); raises SystemException
// "Can't create instance" with its code.
template <class T, class Creator> objptr_t<T> CreateInstanceChecked(Creator&& create, IServiceLocator* locator) {
    objptr_t<T> result;
    const ResultCode code = create(locator, result);
    if (Failed(code)) throw SystemException(u"Can't create instance", site::kCreateInstanceChecked, code);
    return result;
}

} // namespace oru
