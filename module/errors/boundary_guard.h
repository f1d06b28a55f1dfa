// The boundary guard of every interface method: nothing a method raises leaves it towards the host. The error
// policy, named where the method calls the guard, turns the exception in flight into the method's result code and
// its trace record.
#pragma once

#include "errors/exception_dispatcher.h"
#include "runtime/current_exception_to_result.h"

#include <oru/interfaces.h>
#include <oru/result_code.h>

#include <utility>

namespace cf::helpers {

// The construction dispatcher: one record "name" + the exception's display texts to tracer.
struct TraceTo {
    oru::ITracer* tracer;
    const char* name;
    oru::ResultCode operator()() const noexcept { return oru::CurrentExceptionToResult(tracer, name); }
};

// A provider's dispatcher: one record "name: text" to the provider's tracer.
struct DispatchTo {
    const ExceptionDispatcher& dispatcher;
    const char* name;
    oru::ResultCode operator()() const noexcept { return dispatcher.Dispatch(name); }
};

// Runs body (returning a result code) and hands any exception that leaves it, of whatever type, to policy.
template <class Policy, class Body> oru::ResultCode Guard(const Policy& policy, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return policy();
    }
}

} // namespace cf::helpers
