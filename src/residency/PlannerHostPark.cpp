/*
 * Runs the wait before a host swap as a small state machine over two counts. postFence() notes the
 * trigger count and the fence count to reach; begin() and poll() compare them with the engine's
 * present counts and answer wait, swap or refused.
 */
#include "residency/PlannerHostPark.h"

#include "engine/AudioEngine.h"
#include "residency/PlannerRuntime.h"

namespace plinova
{
EngineFence engineFenceOf (AudioEngine& engine)
{
    // The functions hold a reference to the engine, so it must outlive the fence and any wait
    // built on it.
    return { [&engine] { return engine.plannerHostFence(); },
             [&engine] { return engine.plannerHostFencesPosted(); },
             [&engine] { return engine.core().fenceCount.load (std::memory_order_acquire); },
             [&engine] { return engine.plannerTriggersPosted(); },
             [&engine] { return engine.isCallbackStopped(); } };
}

bool PlannerHostParkWait::postFence()
{
    // Read before the fence goes out: a trigger posted in between then shows as a changed count
    // and costs one more fence, where reading it afterwards would hide it.
    triggers_ = fence_.triggers();
    if (! fence_.post())
        return false;
    target_ = fence_.posted();
    return true;
}

PlannerHostParkWait::Step PlannerHostParkWait::begin()
{
    waiting_ = false;
    if (fence_.callbackStopped())
        return Step::swap;
    if (! postFence())
        return Step::refused;
    waiting_ = true;
    return Step::wait;
}

PlannerHostParkWait::Step PlannerHostParkWait::poll()
{
    if (! waiting_)
        return Step::wait;
    if (fence_.callbackStopped())
    {
        waiting_ = false;
        return Step::swap;
    }
    // Counts are cumulative: if this wait posted the third fence, target_ is 3 and a count of 2
    // keeps waiting.
    if (fence_.count() < target_)
        return Step::wait;
    if (fence_.triggers() != triggers_)
    {
        // A trigger posted after the fence may still be on its way.
        if (postFence())
            return Step::wait;
        waiting_ = false;
        return Step::refused;
    }
    waiting_ = false;
    return Step::swap;
}

void skipPlannerHostPark (PlannerRuntime& runtime)
{
    juce::Logger::writeToLog (juce::String (juce::CharPointer_UTF8 (
        "[planner.park] TIMEOUT \xe2\x80\x94 plannerHostFence marker not observed (audio callback stalled/stopped); "
        "SKIPPING planner host park/rebuild (fail-safe, no stale-command rebuild). Set loads with prior planner residency.")));
    runtime.dropRegistrationsAfterSkippedPark();
}
} // namespace plinova
