// Counts allocations of the whole process while a scope is open: process-heap blocks of the Windows layer for
// Linux (host and module, through the layer's test hooks) and C++ operator new (module, host and runtime).
// Outside a scope the hooks only read one flag, so that they cost threads nothing.
#pragma once

#include <cstdint>

namespace bench {

struct AllocationCounts {
    std::uint64_t heap = 0; // HeapAlloc calls
    std::uint64_t cxx = 0;  // operator new calls
};

class CountingScope {
public:
    CountingScope() noexcept;
    ~CountingScope();
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
    AllocationCounts Counts() const noexcept;

private:
    AllocationCounts start_;
};

} // namespace bench
