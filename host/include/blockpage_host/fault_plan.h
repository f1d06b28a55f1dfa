// The fault points of a host, by kind, so that a test can sweep "fail the Nth point" over each kind in turn:
//
//   plan.ResetAll();
//   RunScenario();                                   // counts the points
//   const auto count = plan[kind].Passed();
//   for (std::uint64_t n = 1; n <= count; ++n) {
//       plan.ResetAll();
//       plan[kind].FailAt(n);
//       RunScenario();                               // now fails exactly at point n of that kind
//   }
#pragma once

#include <blockpage_host/fault_point.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace blockpage::host {

enum class FaultKind : std::size_t {
    kAlloc,              // CountingAllocator::Alloc (and Realloc) returns null
    kLookup,             // ServiceLocator::GetInterface fails
    kTraceRecord,        // Tracer refuses to open a record
    kTraceGrowth,        // Tracer refuses to grow a record
    kCreateLocalizer,    // LocalizationManager::CreateLocalizer fails
    kLocalize,           // a localizer's Localize fails
    kExpand,             // Environment::Expand fails
    kCreateCategoryView, // CategoryViewFactory::CreateCategoryView fails
    kCategory,           // a category view's GetCategoryRecursive fails
};

inline constexpr std::size_t kFaultKindCount = 9;

inline constexpr std::array<FaultKind, kFaultKindCount> kAllFaultKinds = {
    FaultKind::kAlloc,           FaultKind::kLookup,   FaultKind::kTraceRecord, FaultKind::kTraceGrowth,
    FaultKind::kCreateLocalizer, FaultKind::kLocalize, FaultKind::kExpand,      FaultKind::kCreateCategoryView,
    FaultKind::kCategory,
};

// A short readable name ("alloc", "lookup", "trace-record", ...), for test output.
std::string_view FaultKindName(FaultKind kind) noexcept;

// A view of fault points that live in the services. It does not own them: whoever builds the plan keeps
// the services alive for as long as the plan is used (Host does).
class FaultPlan {
public:
    void Attach(FaultKind kind, FaultPoint& point) noexcept { points_[Index(kind)] = &point; }
    bool Has(FaultKind kind) const noexcept { return points_[Index(kind)] != nullptr; }

    // The point of a kind; the kind must be attached.
    FaultPoint& operator[](FaultKind kind) const noexcept { return *points_[Index(kind)]; }

    // Resets every attached point: counters to 0, all disarmed.
    void ResetAll() const noexcept;
    // Disarms every attached point, counters kept.
    void DisarmAll() const noexcept;
    // Points passed per kind since the last reset (0 for kinds not attached).
    std::array<std::uint64_t, kFaultKindCount> Passed() const noexcept;

private:
    static constexpr std::size_t Index(FaultKind kind) noexcept { return static_cast<std::size_t>(kind); }
    std::array<FaultPoint*, kFaultKindCount> points_{};
};

} // namespace blockpage::host
