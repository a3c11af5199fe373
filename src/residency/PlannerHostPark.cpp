#include "residency/PlannerHostPark.h"

#include "residency/PlannerRuntime.h"

#include <chrono>
#include <thread>

namespace plinova
{
bool awaitEngineFence (const EngineFence& fence, int polls, int pollMs)
{
    const auto before = fence.count();
    if (! fence.post())
        return false;
    for (int i = 0; i < polls; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
        if (fence.count() > before)
            return true;
    }
    return false;
}

bool parkPlannerHostBehindFence (PlannerRuntime& runtime, const EngineFence& fence, const std::function<void()>& beforeSwap)
{
    if (! awaitEngineFence (fence))
    {
        juce::Logger::writeToLog (juce::String (juce::CharPointer_UTF8 (
            "[planner.park] TIMEOUT \xe2\x80\x94 plannerHostFence marker not observed (audio callback stalled/stopped); "
            "SKIPPING planner host park/rebuild (fail-safe, no stale-command rebuild). Set loads with prior planner residency.")));
        runtime.dropRegistrationsAfterSkippedPark();
        return false;
    }
    if (beforeSwap)
        beforeSwap();
    runtime.parkAndSwapHost();
    return true;
}
} // namespace plinova
