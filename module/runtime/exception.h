// The framework exception family.
#pragma once

#include "runtime/throw_sites.h"

#include <oru/basic_string.h>
#include <oru/result_code.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace oru {

// Base of the family: a throw place, a description and an optional nested exception that it owns.
// It is abstract; concrete classes take Rethrow and Clone from ExceptionBase and supply what()
// themselves.
class Exception : public std::exception {
public:
    Exception(string16_t description, const char* file, std::int32_t line);
    Exception(string16_t description, const ThrowSite& site)
        : Exception(std::move(description), site.file, site.line) {}
    Exception(const Exception& other);
    Exception& operator=(const Exception&) = delete;
    ~Exception() override;

    // Gives the class name rather than the message; DisplayText prints it as the name, and the
    // message comes from GetDescription.
    const char* what() const noexcept override = 0;
    // The plain description here; ResultCodeException overrides it to add its code.
    virtual string16_t GetDescription() const;
    [[noreturn]] virtual void Rethrow() const = 0;
    // The caller owns the returned object; the copy constructor hands it straight to nested_.
    virtual Exception* Clone() const = 0;

    const char* File() const noexcept { return file_; }
    std::int32_t Line() const noexcept { return line_; }
    const string16_t& Description() const noexcept { return description_; }
    // Null at the end of the chain. The pointer is good only while this exception lives.
    const Exception* Nested() const noexcept { return nested_.get(); }

private:
    // Only the pointer is kept and copied, so the text must outlive the exception and its copies,
    // as a string literal does. May be null.
    const char* file_;
    std::int32_t line_;
    string16_t description_;
    std::unique_ptr<Exception> nested_;
};

// Supplies Rethrow and Clone for Self.
template <class Self, class Base> class ExceptionBase : public Base {
public:
    using Base::Base;
    // Throws a copy whose type is Self. A class derived from Self without an ExceptionBase layer
    // of its own is therefore rethrown, and cloned, as a plain Self.
    [[noreturn]] void Rethrow() const override { throw static_cast<const Self&>(*this); }
    Exception* Clone() const override { return new Self(static_cast<const Self&>(*this)); }
};

// Carries the code that CurrentExceptionToResult returns; its handler for this type also catches
// the classes derived from it.
class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
public:
    ResultCodeException(string16_t description, const char* file, std::int32_t line, ResultCode code);
    ResultCodeException(string16_t description, const ThrowSite& site, ResultCode code)
        : ResultCodeException(std::move(description), site.file, site.line, code) {}
    const char* what() const noexcept override { return "ResultCodeException"; }
    // The description, ": " when it is not empty, "0x" and eight hex digits, then " (text)".
    string16_t GetDescription() const override;
    ResultCode Code() const noexcept { return code_; }

private:
    ResultCode code_;
};

class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "SystemException"; }
};

class CheckResultFailedException : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "CheckResultFailedException"; }
};

// The class implies no code: the one given to the constructor is the one reported.
class InvalidArgumentException : public ExceptionBase<InvalidArgumentException, ResultCodeException> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "InvalidArgumentException"; }
};

// Has no result code, so CurrentExceptionToResult reports it as kUnknownException. Throw a
// ResultCodeException where the caller needs a particular code.
class RuntimeError : public ExceptionBase<RuntimeError, Exception> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "RuntimeError"; }
};

namespace contract {
// The three contract types are siblings directly under Exception and hold no code; the dispatcher
// tells them apart by type alone, so each needs its own handler there.
class RequireViolation : public ExceptionBase<RequireViolation, Exception> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "RequireViolation"; }
};
class InvariantViolation : public ExceptionBase<InvariantViolation, Exception> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "InvariantViolation"; }
};
class EnsureViolation : public ExceptionBase<EnsureViolation, Exception> {
public:
    using ExceptionBase::ExceptionBase;
    const char* what() const noexcept override { return "EnsureViolation"; }
};
} // namespace contract

// The 16-bit description for an 8-bit message; "Unknown description" when it cannot be converted.
string16_t DescriptionFromMultibyte(const char* text);

// Class name, " - ", description, ". At ", file, "(", line, ") ". Throws std::bad_cast when the name or the file
// cannot be converted.
string16_t DisplayText(const Exception& exception);

} // namespace oru
