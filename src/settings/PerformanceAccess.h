#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace plinova
{
// What the Performance page of the settings window sees of the sample cache
// budget and the machine: the configured percent (0 = automatic), figures
// copied from the host memory profile when the window opened, the budget in
// force now, the cap the budget is held within ("performance.cacheBudgetMaxMB"
// in MiB, 0 for none) and the operation that stores a new percent.
struct PerformanceAccess
{
    int cacheBudgetPercent = 0;
    uint64_t totalPhysicalBytes = 0;
    int decoderThreads = 1;
    int physicalCores = 0;
    std::function<uint64_t()> cacheBudgetBytes;
    std::function<int()> cacheBudgetCapMiB;
    std::function<void (int percent)> setCacheBudgetPercent;
};
} // namespace plinova
