#pragma once

#include <atomic>
#include <cstdint>

namespace plinova
{
class PreloadPlanner;
class ShadowPlannerHost;

// One per planner host: its generation and the grants still held on it. A
// grant keeps a pointer to the token, so the token lives as long as its host.
struct PlannerHostToken
{
    int32_t generation = 0;
    std::atomic<int32_t> outstandingGrants { 0 };
    ShadowPlannerHost* host = nullptr;
    // The host's planner when the host is ok, for the audio thread.
    PreloadPlanner* planner = nullptr;
};
} // namespace plinova
