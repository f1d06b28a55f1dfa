// The result of a setup step: a value, or one line saying what is wrong and how to mend it. The serve command
// reports the line as a usage error (exit status 2): the files it names are the operator's to mend.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace blockpage::server::tls {

template <class T> class SetupResult {
public:
    SetupResult(T value) : value_(std::move(value)) {} // NOLINT(google-explicit-constructor): a value is a result
    static SetupResult Fail(std::string message) {     // NOLINT(performance-unnecessary-value-param): it is moved
        SetupResult result;
        result.error_ = std::move(message);
        return result;
    }

    bool Ok() const noexcept { return value_.has_value(); }
    T& Value() & { return *value_; }
    const T& Value() const& { return *value_; }
    T&& Value() && { return std::move(*value_); }
    const std::string& Error() const noexcept { return error_; }

private:
    SetupResult() = default;
    std::optional<T> value_;
    std::string error_;
};

} // namespace blockpage::server::tls
