// oru::CriticalSection: one Windows critical section.
#pragma once

#include "runtime/platform.h"

namespace oru {

// The section lives exactly as long as the object; copying is deleted because a CRITICAL_SECTION
// must not be copied.
class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // The owning thread may enter again; each Enter needs its own Leave.
    void Enter() noexcept { EnterCriticalSection(&section_); }
    void Leave() noexcept { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

} // namespace oru
