// FaultPoint: which numbered points fail for each way of arming it.
#include <blockpage_host/fault_plan.h>
#include <blockpage_host/fault_point.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace blockpage::host {
namespace {

// Runs a FaultPoint through eight numbered calls of Pass and compares the numbers that failed with
// the expected ones, then checks that a FaultPlan reaches several points through their kinds. Each
// ArmCase says how many points go by before its arm function runs, which separates modes that
// count from Reset from modes that count from the moment of arming. Numbers start at 1. The plan
// works on the caller's own points, so passing or resetting on one side is seen on the other.
struct ArmCase {
    const char* name;
    int passedBefore; // points passed (after Reset) before arming
    std::function<void(FaultPoint&)> arm;
    std::vector<int> failing; // among points 1..8
};

TEST(FaultPoint, FailsExactlyThePointsItWasArmedFor) {
    // FailAt takes an absolute number: after 2 passed points FailAt(3) hits the very next one.
    // FailNext and FailAfter are relative: FailNext(2) after 2 hits only 2 + 2 = 4, while
    // FailAfter(2) after 1 lets 2 and 3 through and fails from 4 on.
    const std::vector<ArmCase> cases = {
        {"unarmed", 0, [](FaultPoint&) {}, {}},
        {"FailAt(3)", 0, [](FaultPoint& p) { p.FailAt(3); }, {3}},
        {"FailAt(0) disarms", 0, [](FaultPoint& p) { p.FailAt(0); }, {}},
        {"FailAt counts from Reset", 2, [](FaultPoint& p) { p.FailAt(3); }, {3}},
        {"FailAt a passed point never fires", 4, [](FaultPoint& p) { p.FailAt(2); }, {}},
        {"FailFrom(6)", 0, [](FaultPoint& p) { p.FailFrom(6); }, {6, 7, 8}},
        {"FailAlways", 3, [](FaultPoint& p) { p.FailAlways(); }, {4, 5, 6, 7, 8}},
        {"FailNext() after 2", 2, [](FaultPoint& p) { p.FailNext(); }, {3}},
        {"FailNext(2) after 2", 2, [](FaultPoint& p) { p.FailNext(2); }, {4}},
        {"FailAfter(0) after 5", 5, [](FaultPoint& p) { p.FailAfter(0); }, {6, 7, 8}},
        {"FailAfter(2) after 1", 1, [](FaultPoint& p) { p.FailAfter(2); }, {4, 5, 6, 7, 8}},
        {"Disarm",
         0,
         [](FaultPoint& p) {
             p.FailAlways();
             p.Disarm();
         },
         {}},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPoint point;
        std::vector<int> failing;
        int number = 0;
        for (; number < c.passedBefore; ++number) {
            if (point.Pass()) failing.push_back(number + 1);
        }
        c.arm(point);
        // Carries on with the same counter, so the numbers stay absolute across the arming and the
        // total is 8 whatever passedBefore was.
        for (; number < 8; ++number) {
            if (point.Pass()) failing.push_back(number + 1);
        }
        EXPECT_EQ(failing, c.failing);
        // A failing point counts as passed too, so this total does not depend on the arming.
        EXPECT_EQ(point.Passed(), 8u);
        EXPECT_EQ(point.Failures(), c.failing.size());
    }
}

TEST(FaultPoint, ResetClearsCountersAndArmingButKeepsTheCode) {
    FaultPoint point(oru::rc::kAccessDenied);
    point.SetCode(oru::rc::kNotFound);
    point.FailAlways();
    EXPECT_TRUE(point.Pass());
    point.Reset();
    EXPECT_FALSE(point.Armed());
    EXPECT_EQ(point.Passed(), 0u);
    EXPECT_EQ(point.Failures(), 0u);
    // The code set last survives, not the one given to the constructor.
    EXPECT_EQ(point.Code(), oru::rc::kNotFound);
    EXPECT_FALSE(point.Pass());
}

TEST(FaultPlan, SweepsEveryAttachedKind) {
    FaultPoint alloc;
    FaultPoint localize;
    FaultPlan plan;
    plan.Attach(FaultKind::kAlloc, alloc);
    plan.Attach(FaultKind::kLocalize, localize);
    EXPECT_TRUE(plan.Has(FaultKind::kAlloc));
    EXPECT_FALSE(plan.Has(FaultKind::kExpand));

    alloc.Pass();
    alloc.Pass();
    localize.Pass();
    // Counts are indexed by the numeric value of the kind; a kind with nothing attached reads as
    // 0.
    const auto passed = plan.Passed();
    EXPECT_EQ(passed[static_cast<std::size_t>(FaultKind::kAlloc)], 2u);
    EXPECT_EQ(passed[static_cast<std::size_t>(FaultKind::kLocalize)], 1u);
    EXPECT_EQ(passed[static_cast<std::size_t>(FaultKind::kExpand)], 0u);

    // Arms alloc through the plan, so the checks below show that ResetAll reaches the attached
    // object itself.
    plan[FaultKind::kAlloc].FailAlways();
    plan.ResetAll();
    EXPECT_FALSE(alloc.Armed());
    EXPECT_EQ(alloc.Passed(), 0u);
    EXPECT_EQ(localize.Passed(), 0u);
}

TEST(FaultPlan, EveryKindHasItsOwnName) {
    std::vector<std::string_view> names;
    for (FaultKind kind : kAllFaultKinds) {
        const std::string_view name = FaultKindName(kind);
        // Rejects the fallback name, so a kind added without a name of its own fails here.
        EXPECT_NE(name, "unknown");
        for (std::string_view other : names)
            EXPECT_NE(name, other);
        names.push_back(name);
    }
}

} // namespace
} // namespace blockpage::host
