// The boundary guard of the reference host's interface methods: nothing a service raises leaves it towards the
// module. The error policy, named where a method calls the guard, turns the exception in flight into the result.
#pragma once

#include <blockpage_host/error_report.h>

#include <oru/result_code.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace blockpage::host {

// A service call: out of memory, a text too long for the framework string (an invalid argument), anything else.
struct ServiceCallFailure {
    oru::ResultCode operator()() const noexcept {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return oru::rc::kOutOfMemory;
        } catch (const std::length_error&) {
            return oru::rc::kInvalidArgument;
        } catch (...) {
            return oru::rc::kUnexpected;
        }
    }
};

// A service call that also names its failure in the service's error report: "name: out of memory",
// "name: " and the exception's text, "name: unexpected failure".
struct ReportedFailure {
    ErrorReport& errors;
    const char* name;
    oru::ResultCode operator()() const noexcept {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            errors.Set(std::string(name) + ": out of memory");
            return oru::rc::kOutOfMemory;
        } catch (const std::exception& e) {
            errors.Set(std::string(name) + ": " + e.what());
            return oru::rc::kUnexpected;
        } catch (...) {
            errors.Set(std::string(name) + ": unexpected failure");
            return oru::rc::kUnexpected;
        }
    }
};

// Bookkeeping that could not grow: every failure is out of memory.
struct OutOfMemory {
    oru::ResultCode operator()() const noexcept { return oru::rc::kOutOfMemory; }
};

// Runs body (returning a result code) and hands any exception that leaves it to policy.
template <class Policy, class Body> oru::ResultCode Guard(const Policy& policy, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return policy();
    }
}

} // namespace blockpage::host
