// cf::helpers::ExceptionDispatcher: turns the exception in flight into a result code and one trace record
// "function: text". Each feature provider holds one over its tracer.
#pragma once

#include <oru/interfaces.h>
#include <oru/objptr.h>
#include <oru/result_code.h>

namespace cf::helpers {

class ExceptionDispatcher {
public:
    explicit ExceptionDispatcher(oru::ITracer* tracer);

    // Call only inside a handler.
    oru::ResultCode Dispatch(const char* function) const noexcept;

    oru::ITracer* Tracer() const noexcept { return tracer_.get(); }

private:
    oru::objptr_t<oru::ITracer> tracer_;
};

} // namespace cf::helpers
