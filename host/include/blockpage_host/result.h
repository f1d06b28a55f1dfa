// The result of a step that can fail for a reason someone must read: the value, or one line saying what is wrong
// (naming the option, parameter or file, and how to mend it where it can be said). A command line turns the line
// into its exit status, the server into a 400 answer or a line of its log: a bad value is a value, not an
// exception. Reading a command-line option or a query parameter, and the server's setup (keys, certificates),
// answer with it alike.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace blockpage::host {

template <class T> class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {} // NOLINT: a value is a result
    static Result Fail(std::string message) { return Result(std::in_place_index<1>, std::move(message)); }

    bool Ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return Ok(); }
    // Only when Ok().
    T& Value() & noexcept { return *std::get_if<0>(&state_); }
    const T& Value() const& noexcept { return *std::get_if<0>(&state_); }
    T&& Value() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    const T& operator*() const& noexcept { return Value(); }
    const T* operator->() const noexcept { return &Value(); }
    // "--reason 'x': expected one of ..."; empty when Ok() (a message may name it either way).
    const std::string& Error() const noexcept {
        static const std::string kNone;
        const std::string* error = std::get_if<1>(&state_);
        return error ? *error : kNone;
    }

private:
    template <std::size_t I, class U>
    Result(std::in_place_index_t<I> index, U&& content) : state_(index, std::forward<U>(content)) {}
    std::variant<T, std::string> state_;
};

} // namespace blockpage::host
