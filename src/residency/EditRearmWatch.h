#pragma once

#include "residency/ReadinessBadge.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
class PlannerRuntime;

// After a cart's trims or loop flag were edited: logs how ready its cue is
// at once and then watches (one cart at a time) until it is warm again, the
// watch times out after 30 s, or it goes stale (the cart was rebound or
// unbound, the Set switched, the host rebuilt). Every line starts
// "[L8a edit-rearm]".
//
// Message thread.
class EditRearmWatch
{
public:
    static constexpr double timeoutMs = 30000.0;

    // The edit has been applied (fed: the region was registered again; loop
    // changed: the loop flags were resynced). Nothing without a runtime.
    void rearm (PlannerRuntime* runtime, int32_t cartId, ReadinessBadge before, bool fed, bool loopChanged,
                const juce::String& setIdentity, double nowMs);
    // A timer tick while a watch is pending.
    void poll (PlannerRuntime* runtime, const juce::String& setIdentity, double nowMs);

    bool isPending() const noexcept { return pending_; }
    int32_t cartId() const noexcept { return cartId_; }

private:
    static bool isWarm (ReadinessBadge badge) noexcept;

    bool pending_ = false;
    int32_t cartId_ = -1;
    uint64_t cueId_ = 0;
    int32_t hostGeneration_ = 0;
    juce::String setIdentity_;
    double startedMs_ = 0.0;
};
} // namespace plinova
