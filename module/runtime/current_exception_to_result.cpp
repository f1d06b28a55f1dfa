/*
 * Maps the exception being handled to a result code by rethrowing it and letting a ladder of
 * handlers pick the code. With a tracer, the handlers for known types also write one record: the
 * prefix, then the display texts of the exception chain or a plain message. Trouble while tracing
 * is swallowed, so it does not alter the code returned.
 */
#include "runtime/current_exception_to_result.h"
#include "runtime/conversions.h"
#include "runtime/exception.h"
#include "runtime/trace_record.h"

#include <cstring>
#include <new>

namespace oru {
namespace {

constexpr char kConversionError[] = "<Exception display text conversion error>";

// Each exception of the chain as its display text in the multibyte encoding, joined by ";".
void WriteChain(TraceWriter& writer, const Exception& exception) {
    // Goes from the outermost exception inwards. One whose text cannot be built gets the fixed
    // error text, and the walk continues with the next.
    for (const Exception* e = &exception; e; e = e->Nested()) {
        if (e != &exception) writer.WriteCString(";");
        string8_t text;
        bool converted = false;
        try {
            const string16_t display = DisplayText(*e);
            converted = Succeeded(WideToMultibyte(display.data(), display.data() + display.size(), text));
        } catch (const std::exception&) {
            converted = false;
        }
        if (converted) {
            writer.WriteText(nullptr, 0, text.data(), text.size());
        } else {
            writer.WriteCString(kConversionError);
        }
    }
}

template <class Body> void Write(ITracer* tracer, const char* prefix, Body&& body) noexcept {
    if (!tracer) return;
    try {
        TraceRecord record(tracer);
        if (!record) return;
        TraceWriter writer(record);
        writer.WriteCString(prefix ? prefix : "");
        body(writer);
    } catch (...) {
        // Tracing only loses text; the result stands.
    }
}

} // namespace

ResultCode CurrentExceptionToResult(ITracer* tracer, const char* prefix) noexcept {
    try {
        // Needs an exception in flight: without one, a bare throw ends the process through
        // std::terminate. The handlers below run from derived to base, since an earlier Exception
        // or std::exception handler would take the more specific types and lose their codes.
        throw;
    } catch (const contract::RequireViolation& e) {
        Write(tracer, prefix, [&](TraceWriter& w) { WriteChain(w, e); });
        return rc::kRequireViolation;
    } catch (const contract::InvariantViolation& e) {
        Write(tracer, prefix, [&](TraceWriter& w) { WriteChain(w, e); });
        return rc::kInvariantViolation;
    } catch (const contract::EnsureViolation& e) {
        Write(tracer, prefix, [&](TraceWriter& w) { WriteChain(w, e); });
        return rc::kEnsureViolation;
    } catch (const ResultCodeException& e) {
        Write(tracer, prefix, [&](TraceWriter& w) { WriteChain(w, e); });
        // A stored code of 0 is replaced, so that an exception does not come back as 0.
        return e.Code() != 0 ? e.Code() : rc::kUnexpected;
    } catch (const Exception& e) {
        Write(tracer, prefix, [&](TraceWriter& w) { WriteChain(w, e); });
        // RuntimeError lands here, as it carries no code of its own.
        return rc::kUnknownException;
    } catch (const std::bad_alloc&) {
        Write(tracer, prefix, [](TraceWriter& w) { w.WriteCString("bad_alloc"); });
        return rc::kOutOfMemory;
    } catch (const std::exception& e) {
        Write(tracer, prefix, [&](TraceWriter& w) {
            const char* what = e.what();
            w.WriteCString(what ? what : "(null)");
        });
        return rc::kUnknownException;
    } catch (...) {
        // The type is unknown, so there is no text to trace.
        return rc::kUnknownException;
    }
}

ResultCode CurrentExceptionToResult() noexcept {
    return CurrentExceptionToResult(nullptr, nullptr);
}

} // namespace oru
