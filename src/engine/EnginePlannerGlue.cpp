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

    IPlannerGrants* grantsOf (void* engine) noexcept
    {
        auto* owner = engine != nullptr ? static_cast<EngineCore*> (engine)->planner.load (std::memory_order_acquire) : nullptr;
        return owner != nullptr ? *owner : nullptr;
    }

    // Progress: the planner is reminded that the pad sounds.
    void headProgress (void* context) noexcept
    {
        auto* ctx = static_cast<PlannerHeadContext*> (context);
        auto* grants = grantsOf (ctx->engine);
        if (grants == nullptr)
            return;
        static_cast<EngineCore*> (ctx->engine)->grantStatistics.headTouches.fetch_add (1, std::memory_order_relaxed);
        grants->touchCue (ctx->token, ctx->slot);
    }

    void headContinuation (void* context, Voice::Continuation& out) noexcept
    {
        auto* ctx = static_cast<PlannerHeadContext*> (context);
        out = {};
        auto* grants = grantsOf (ctx->engine);
        if (grants == nullptr)
            return;
        out = grants->probeGrant (ctx->token, ctx->slot, ctx->key);
    }

    int64_t streamPull (void* context, uint64_t stream, float* destination, int64_t frames) noexcept
    {
        auto* ctx = static_cast<PlannerHeadContext*> (context);
        auto* grants = grantsOf (ctx->engine);
        if (grants == nullptr || stream == 0 || destination == nullptr || frames <= 0)
            return 0;
        return grants->readStream (stream, destination, frames);
    }

    bool streamEnded (void* context, uint64_t stream) noexcept
    {
        auto* ctx = static_cast<PlannerHeadContext*> (context);
        auto* grants = grantsOf (ctx->engine);
        return stream == 0 || grants == nullptr || grants->streamEnded (stream);
    }
} // namespace

void EngineCore::setPlannerRuntime (IPlannerGrants* const* ownerSlot, bool enabled) noexcept
{
    planner.store (ownerSlot, std::memory_order_release);
    plannerEnabled.store (enabled, std::memory_order_release);
}

int EngineCore::tryPlannerStart (EngineCommand& c, Voice& voice) noexcept
{
    auto* const* owner = planner.load (std::memory_order_acquire);
    IPlannerGrants* grants = owner != nullptr ? *owner : nullptr;
    if (grants == nullptr || c.plannerSlot < 0)
        return -1;

    PlannerGrant grant = grants->acquireFullGrant (c.plannerSlot, c.plannerKey);
    if (grant.empty())
        return tryPlannerHeadStart (*grants, c, voice);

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

int EngineCore::tryPlannerHeadStart (IPlannerGrants& grants, EngineCommand& c, Voice& voice) noexcept
{
    int kind = grantStream;
    PlannerGrant grant = grants.acquireStreamGrant (c.plannerSlot, c.plannerKey);
    if (grant.empty())
    {
        kind = grantHead;
        grant = grants.acquireHeadGrant (c.plannerSlot, c.plannerKey);
        if (grant.empty())
            return -1;
        // The planner must hear of the press to promote the cue; a full
        // trigger ring gives the head back and the trigger falls back.
        if (! grants.touchCue (grant.token, c.plannerSlot))
        {
            grants.releaseGrant (grant);
            return -1;
        }
    }

    auto& ctx = headContexts[(size_t) voice.voiceIndex];
    ctx = { this, c.plannerSlot, c.plannerKey, grant.token };
    Voice::HeadHooks hooks;
    hooks.context = &ctx;
    hooks.progress = &headProgress;
    hooks.continuation = &headContinuation;
    hooks.pull = &streamPull;
    hooks.ended = &streamEnded;
    hooks.underruns = &grantStatistics.underruns;

    const Voice::FullRegion head { grant.headSamples, grant.channels, grant.headFrames, grant.sampleRate };
    const Voice::GrantHold hold { grant.cue, grant.token, &releasePlannerGrant, this };
    voice.setEpoch.store (setEpoch.load (std::memory_order_relaxed), std::memory_order_relaxed);
    // A head without an armed stream takes the command's tail along (the
    // voice takes its count, or gives it back) when the tail was opened for
    // the planner's head: a command with a buffer brings the tail of that
    // buffer's own head.
    TailStream* tail = grant.isStream || c.buffer != nullptr ? nullptr : c.tail;
    if (tail != nullptr)
        c.tail = nullptr;
    if (! voice.startFromHeadGrant (head, grant.isStream ? grant.stream : 0, hold, hooks, c.cartId, c.gain,
                                    c.fadeInFrames, c.fadeOutFrames, c.looping, c.exclusiveGroup, c.outputBus,
                                    juce::jlimit (0, 2, c.role), c.cueToHeadphones, tail))
        return -1;
    if (kind == grantStream)
        grantStatistics.stream.fetch_add (1, std::memory_order_relaxed);
    else
    {
        grantStatistics.head.fetch_add (1, std::memory_order_relaxed);
        grantStatistics.headTouches.fetch_add (1, std::memory_order_relaxed);
    }
    return kind;
}
} // namespace plinova
