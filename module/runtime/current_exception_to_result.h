// The construction dispatcher: turns the exception in flight into a result code and, in the traced form,
// one trace record "prefix + text". Call only inside a handler.
#pragma once

#include <oru/interfaces.h>
#include <oru/result_code.h>

namespace oru {

ResultCode CurrentExceptionToResult(ITracer* tracer, const char* prefix) noexcept;
ResultCode CurrentExceptionToResult() noexcept;

} // namespace oru
