/*
 * Treats a set of fault points, one slot per kind, as a group: resets them, disarms them or
 * collects their pass counts. The points belong to other objects and are reached through pointers,
 * and a slot may be null, so each walk checks before it follows one.
 */
#include <blockpage_host/fault_plan.h>

namespace blockpage::host {

std::string_view FaultKindName(FaultKind kind) noexcept {
    switch (kind) {
    case FaultKind::kAlloc:
        return "alloc";
    case FaultKind::kLookup:
        return "lookup";
    case FaultKind::kTraceRecord:
        return "trace-record";
    case FaultKind::kTraceGrowth:
        return "trace-growth";
    case FaultKind::kCreateLocalizer:
        return "create-localizer";
    case FaultKind::kLocalize:
        return "localize";
    case FaultKind::kExpand:
        return "expand";
    case FaultKind::kCreateCategoryView:
        return "create-category-view";
    case FaultKind::kCategory:
        return "category";
    }
    // Reached only by a value outside the listed kinds, such as one cast from an integer.
    return "unknown";
}

void FaultPlan::ResetAll() const noexcept {
    for (FaultPoint* point : points_) {
        if (point) point->Reset();
    }
}

void FaultPlan::DisarmAll() const noexcept {
    // Unlike ResetAll, this leaves the pass and failure counters readable after the points are
    // switched off.
    for (FaultPoint* point : points_) {
        if (point) point->Disarm();
    }
}

std::array<std::uint64_t, kFaultKindCount> FaultPlan::Passed() const noexcept {
    std::array<std::uint64_t, kFaultKindCount> passed{};
    for (std::size_t i = 0; i < kFaultKindCount; ++i) {
        // A null slot reports 0. The counters are read one after another, so passes made meanwhile
        // may show in some and not in others.
        if (points_[i]) passed[i] = points_[i]->Passed();
    }
    return passed;
}

} // namespace blockpage::host
