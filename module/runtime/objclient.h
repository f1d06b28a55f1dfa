// Client-side lookups of the framework that raise on failure.
#pragma once

#include "runtime/exception.h"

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

// Runs a creation function (ResultCode(IServiceLocator*, objptr_t<T>&)); on failure raises Failure with the
// description at the site and the function's code (by default SystemException "Can't create instance").
template <class T, class Failure = SystemException, class Creator>
objptr_t<T> CreateInstanceChecked(Creator&& create, IServiceLocator* locator,
                                  const ThrowSite& site = site::kCreateInstanceChecked,
                                  const char16_t* description = u"Can't create instance") {
    objptr_t<T> result;
    const ResultCode code = create(locator, result);
    if (Failed(code)) throw Failure(string16_t(description), site, code);
    return result;
}

// The one way the module creates a counted object of its own where a failure raises: T::Create with the locator,
// which the object's base is built from too.
template <class T, class Failure = SystemException>
objptr_t<T> CreateChecked(IServiceLocator* locator, const ThrowSite& site, const char16_t* description) {
    return CreateInstanceChecked<T, Failure>(
        [](IServiceLocator* from, objptr_t<T>& out) { return T::Counted::Create(from, out, from); }, locator, site,
        description);
}

} // namespace oru
