#pragma once

#include <cstdint>

namespace plinova
{
// The planner's budgets: a memory tier fixed once from the host's total
// memory, scaled at every pass by a pressure level from its free fraction.
struct PlannerMemoryBudget
{
    uint64_t fullBudget = 0;   // bytes of whole decoded cues
    uint64_t headBudget = 0;   // bytes of heads
    double fullSecondsLimit = 0.0; // longest cue decoded whole
    bool relaxed = false;      // visible cues may be promoted to streams
    bool underPressure = false; // visible cues hold metadata only
    uint8_t level = 0;
    uint8_t tier = 0;

    // 0 up to 8 GiB, 1 up to 16 GiB, 2 up to 32 GiB, else 3.
    static uint8_t tierForTotalBytes (uint64_t totalBytes) noexcept;
    // 0 above 0.25, 1 above 0.15, 2 above 0.05, else 3.
    static uint8_t pressureLevel (double freeFraction) noexcept;
    static PlannerMemoryBudget compute (uint8_t tier, double freeFraction, double maxFullSeconds) noexcept;
};
} // namespace plinova
