// The result of reading a value someone gave (a command-line option, a query parameter): the value, or one line
// saying what is wrong with it, naming the option or parameter. A command line turns the line into a usage
// error (exit status 2), the server into a 400 answer: a bad request is a value, not an exception.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace blockpage::pages {

template <class T> class ParseResult {
public:
    ParseResult(T value) : state_(std::in_place_index<0>, std::move(value)) {} // NOLINT: a value converts
    static ParseResult Bad(std::string message) { return ParseResult(std::in_place_index<1>, std::move(message)); }

    bool Ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return Ok(); }
    // Only when Ok().
    const T& Value() const& noexcept { return *std::get_if<0>(&state_); }
    T&& Value() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    const T& operator*() const& noexcept { return Value(); }
    const T* operator->() const noexcept { return &Value(); }
    // Only when !Ok(): "--reason 'x': expected one of ...".
    const std::string& Error() const noexcept { return *std::get_if<1>(&state_); }

private:
    template <std::size_t I, class U>
    ParseResult(std::in_place_index_t<I> index, U&& content) : state_(index, std::forward<U>(content)) {}
    std::variant<T, std::string> state_;
};

} // namespace blockpage::pages
