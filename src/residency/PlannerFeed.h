#pragma once

#include "residency/ReadinessBadge.h"

#include <cstdint>
#include <memory>

namespace plinova
{
class PlannerRuntime;
class ShadowPlannerHost;

// Between the pads and the planner runtime: answers readiness and cue
// lookups through the runtime, and counts the pads' residency reports. One
// feed per planner host; every cue passes through the runtime.
class PlannerFeed
{
public:
    // None when the host is null.
    static std::unique_ptr<PlannerFeed> create (ShadowPlannerHost* host);

    void attachRuntime (PlannerRuntime* runtime) noexcept { runtime_ = runtime; }
    // Unknown without a runtime.
    ReadinessBadge readinessOf (int32_t cartId) const;
    // False without a runtime or while its host is not attached.
    bool lookupCue (int32_t cartId, int32_t& slotIndex, uint64_t& cueId) const;
    // Starts the report counters again; the runtime registers every cue.
    void resetTopology() noexcept;
    // Counts the pad's shown value and answers it normalised (0 and 1 give
    // 1, 2 and 3 stay, anything else 0).
    int reportPadResidency (int32_t cartId, int padValue);

    int32_t reportCount() const noexcept { return reports_; }
    int32_t unboundReportCount() const noexcept { return unboundReports_; }

private:
    explicit PlannerFeed (ShadowPlannerHost* host) : host_ (host) {}

    ShadowPlannerHost* host_;
    PlannerRuntime* runtime_ = nullptr;
    int32_t reports_ = 0;
    int32_t unboundReports_ = 0;
};
} // namespace plinova
