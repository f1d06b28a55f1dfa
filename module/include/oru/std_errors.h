// Standard exceptions raised with the framework's own fixed messages.
#pragma once

#include <new>
#include <typeinfo>

namespace oru {

class BadAlloc : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

class BadCast : public std::bad_cast {
public:
    const char* what() const noexcept override { return "bad cast"; }
};

} // namespace oru
