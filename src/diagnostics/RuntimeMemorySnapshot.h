#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The values of one "[runtime.memory]" line: the process's private memory,
// the sample cache's resident bytes by kind, the cache budget and the
// preload planner's state.
struct RuntimeMemorySnapshot
{
    juce::String reason;
    double processPrivateWorkingSetMB = 0.0;
    uint64_t cacheBudgetBytes = 0;
    uint64_t fullBytes = 0;
    uint64_t headBytes = 0;
    uint64_t retiredBytes = 0;
    uint64_t playingBytes = 0;
    uint64_t playingRetiredBytes = 0;
    int fullCount = 0;
    int headCount = 0;
    int retiredCount = 0;
    int playingCount = 0;
    uint64_t plannerResidentBytes = 0;
    uint64_t plannerCapBytes = 0;
    bool plannerCompiled = false;
    bool residencyActive = false;
    bool gateRunning = false;
    bool disableLegacyPreload = false;
    bool effectiveLegacyPreload = false;
};

// Trimmed; empty is "manual"; white space becomes "_", "=" becomes "-", and
// runs of "_" fold into one.
juce::String sanitiseMemoryCaptureReason (const juce::String& reason);

// Writes the "[runtime.memory] reason=..." line to the framework logger and answers it.
juce::String logRuntimeMemory (const RuntimeMemorySnapshot& snapshot);
} // namespace plinova
