// cf::ServiceLocatorSocks<T>: a locator that hands out its substitute whenever T is asked for and forwards
// every other request to the wrapped locator.
#pragma once

#include "errors/logic_error.h"
#include "runtime/objbase.h"
#include "runtime/objclient.h"

#include <oru/objptr.h>

namespace cf {

// The primary template is only declared, so calling Create for an interface without a
// specialization here does not compile. Each new T needs its own kCreate text, which the errors
// carry as the function name.
template <class T> struct SocksNames;
template <> struct SocksNames<oru::ITracer> {
    static constexpr const char* kCreate = "cf::ServiceLocatorSocks<struct oru::ITracer>::Create";
};

template <class T>
class ServiceLocatorSocks final
    : public oru::CountedObject<ServiceLocatorSocks<T>, oru::Memory::ModuleNew, IServiceLocator>,
      public oru::ObjectBase {
public:
    // The locator is checked first, so with both arguments null the locator error is the one
    // raised. The constructor takes only the locator, so the substitute is stored after creation
    // and before the object is handed out.
    static oru::objptr_t<ServiceLocatorSocks> Create(T* substitute, IServiceLocator* locator) {
        if (!locator) {
            helpers::ThrowLogicError("ServiceLocatorSocks::Create(): service locator requiered",
                                     oru::site::kLocatorSocksLocator.In(SocksNames<T>::kCreate));
        }
        if (!substitute) {
            helpers::ThrowLogicError("ServiceLocatorSocks::Create(): what is these socks about without interface?",
                                     oru::site::kLocatorSocksSubstitute.In(SocksNames<T>::kCreate));
        }
        auto socks = oru::CreateChecked<ServiceLocatorSocks>(
            locator, oru::site::kLocatorSocksCreate, u"ServiceLocatorSocks::Create(): failed to create an object");
        socks->substitute_ = oru::objptr_t<T>(substitute);
        return socks;
    }

    oru::ResultCode ORU_CALL GetInterface(oru::iid_t iid, std::uint32_t reserved, void** object) override {
        if (!object) return oru::rc::kInvalidArgument;
        // This test comes before any forwarding, so the wrapped locator is not asked for T.
        // Detaching a copy gives the caller a reference of its own and leaves substitute_ in place
        // for the next request.
        if (iid == T::kIid) {
            *object = oru::objptr_t<T>(substitute_).Detach();
            return oru::rc::kOk;
        }
        // The answer is the wrapped locator, not this object, so requests made through it bypass
        // the substitute.
        if (iid == IServiceLocator::kIid) {
            *object = oru::objptr_t<IServiceLocator>(Locator()).Detach();
            return oru::rc::kOk;
        }
        return Locator()->GetInterface(iid, reserved, object);
    }

    explicit ServiceLocatorSocks(IServiceLocator* locator) : ObjectBase(locator) {}
    ~ServiceLocatorSocks() { substitute_.Reset(); }

private:
    oru::objptr_t<T> substitute_;
};

} // namespace cf
