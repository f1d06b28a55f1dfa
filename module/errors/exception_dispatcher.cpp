/*
 * Turns the exception being handled into a result code and a trace record. Dispatch rethrows it to
 * find its type, and the first matching handler writes the text through Write and picks the code.
 * The code never depends on whether the trace could be written.
 */
#include "errors/exception_dispatcher.h"

#include "errors/logic_error.h"
#include "runtime/exception.h"
#include "runtime/trace_record.h"

#include <new>
#include <stdexcept>

namespace cf::helpers {
namespace {

template <class Body> void Write(oru::ITracer* tracer, const char* function, Body&& body) noexcept {
    // Dispatch is noexcept, so an exception that got out of here would end the process. Building
    // the text can itself fail, for instance when memory is short.
    try {
        oru::TraceRecord record(tracer);
        // Without a record, body is not run and no text is built.
        if (!record) return;
        oru::TraceWriter writer(record);
        writer.WriteCString(function);
        writer.WriteWideString(u": ");
        body(writer);
    } catch (...) {
        // Tracing only loses text; the result stands.
    }
}

void WriteDisplayText(oru::TraceWriter& writer, const char16_t* literal, const oru::Exception& e) {
    writer.WriteWideString(literal);
    writer.WriteWideString(oru::DisplayText(e));
}

} // namespace

ExceptionDispatcher::ExceptionDispatcher(oru::ITracer* tracer) : tracer_(tracer) {
    // Refused here, so that a dispatcher that exists has been given a tracer.
    if (!tracer) {
        ThrowLogicError("Null tracer parameter", oru::site::kDispatcherTracer);
    }
}

oru::ResultCode ExceptionDispatcher::Dispatch(const char* function) const noexcept {
    oru::ITracer* tracer = tracer_.get();
    try {
        // Must run while a catch block is active, as in Guard; with no exception in flight, a bare
        // throw terminates. Handlers are tried in order, so specific types have to stand before
        // their bases: std::bad_alloc behind std::exception would be reported as kUnspecified.
        throw;
    } catch (const LogicError& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) { w.WriteCString(e.what()); });
        const std::optional<int> result = e.Result();
        // The test is for presence, not value: a stored 0 is returned as it is.
        return result ? *result : oru::rc::kUnexpected;
    } catch (const oru::ResultCodeException& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) { WriteDisplayText(w, u"oru::ResultCodeException ", e); });
        // The exception's own code goes to the caller unchanged.
        return e.Code();
    } catch (const oru::RuntimeError& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) { WriteDisplayText(w, u"oru::RuntimeError ", e); });
        return oru::rc::kUnexpected;
    } catch (const oru::Exception& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) { WriteDisplayText(w, u"oru::Exception ", e); });
        return oru::rc::kUnexpected;
    } catch (const std::bad_alloc& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) {
            w.WriteWideString(u"Not enough memory ");
            w.WriteCString(e.what());
        });
        return oru::rc::kOutOfMemory;
    } catch (const std::invalid_argument& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) {
            w.WriteWideString(u"Invalid argument ");
            w.WriteCString(e.what());
        });
        return oru::rc::kInvalidArgument;
    } catch (const std::exception& e) {
        Write(tracer, function, [&](oru::TraceWriter& w) { w.WriteCString(e.what()); });
        return oru::rc::kUnspecified;
    } catch (...) {
        // A type outside these hierarchies offers no text to read, so it leaves no trace record.
        return oru::rc::kUnspecified;
    }
}

} // namespace cf::helpers
