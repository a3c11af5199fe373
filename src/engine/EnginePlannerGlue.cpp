// EngineCore: starting voices from planner grants and giving them back.

#include "engine/EngineCore.h"
#include "engine/PlannerGrants.h"

namespace plinova
{
namespace
{
    // The release hook of every planner voice. context is the engine, host
    // the granting host's token. Runs on the audio thread (or on the message
    // thread from stopGrantVoicesNow, when no device runs).
    void releasePlannerGrant (void* context, void* cue, void* token, int) noexcept
    {
        auto* engine = static_cast<EngineCore*> (context);
        if (engine == nullptr || cue == nullptr)
            return;
        auto* const* owner = engine->planner.load (std::memory_order_acquire);
        if (owner == nullptr || *owner == nullptr)
            return;
        PlannerGrant grant;
        grant.cue = cue;
        grant.token = token;
        (*owner)->releaseGrant (grant);
    }
} // namespace

void EngineCore::setPlannerRuntime (IPlannerGrants* const* ownerSlot, bool enabled) noexcept
{
    planner.store (ownerSlot, std::memory_order_release);
    plannerEnabled.store (enabled, std::memory_order_release);
}

int EngineCore::tryPlannerStart (const EngineCommand& c, Voice& voice) noexcept
{
    auto* const* owner = planner.load (std::memory_order_acquire);
    IPlannerGrants* grants = owner != nullptr ? *owner : nullptr;
    if (grants == nullptr || c.plannerSlot < 0)
        return -1;

    PlannerGrant grant = grants->acquireFullGrant (c.plannerSlot, c.plannerKey);
    if (grant.empty())
        return -1;

    const Voice::FullRegion region { grant.fullSamples, grant.channels, grant.frames, grant.sampleRate };
    const Voice::GrantHold hold { grant.cue, grant.token, &releasePlannerGrant, this };
    voice.setEpoch.store (setEpoch.load (std::memory_order_relaxed), std::memory_order_relaxed);
    // From here on the voice owns the grant: it gives it back when it ends,
    // or at once when the region holds nothing to play.
    if (! voice.startFromFullGrant (region, hold, c.cartId, c.gain, c.fadeInFrames, c.fadeOutFrames, c.looping,
                                    c.exclusiveGroup, c.outputBus, juce::jlimit (0, 2, c.role), c.cueToHeadphones))
        return -1;
    grantStatistics.full.fetch_add (1, std::memory_order_relaxed);
    return grantFull;
}
} // namespace plinova
