#pragma once

#include "residency/IPlannerListener.h"
#include "residency/host/IClock.h"
#include "residency/host/IMessagePoster.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace plinova
{
// Posts to the JUCE message queue.
class ShadowPlannerPoster final : public host::IMessagePoster
{
public:
    uint8_t post (std::function<void()> function) override
    {
        return juce::MessageManager::callAsync (std::move (function)) ? 1 : 0;
    }
};

// The 32-bit millisecond counter, widened.
class ShadowPlannerClock final : public host::IClock
{
public:
    int64_t nowMs() override { return (int64_t) juce::Time::getMillisecondCounter(); }
};

// Counts planner events (message thread) and logs cue faults.
class ShadowPlannerListener final : public IPlannerListener
{
public:
    ShadowPlannerListener();
    void onContractReady (uint64_t) override { readyCount.fetch_add (1); }
    void onContractDegraded (uint64_t, uint64_t) override { degradedCount.fetch_add (1); }
    void onCueFaulted (uint64_t cueId) override;

    const int32_t id;
    std::atomic<int32_t> readyCount { 0 }, degradedCount { 0 }, faultCount { 0 };
};
} // namespace plinova
