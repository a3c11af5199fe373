#pragma once

#include <cstdint>

namespace plinova
{
// The planner's counters at one moment (they only ever grow).
struct PlannerStats
{
    uint64_t registrationsRefused = 0;
    uint64_t metaFailures = 0;
    uint64_t triggerOverflows = 0;
    uint64_t staleCompletions = 0;
    uint64_t allocFailures = 0;
    uint64_t streamSteals = 0;
    uint64_t streamWaitsWithoutVictim = 0;
    uint64_t contractsDegraded = 0;
    uint64_t faults = 0;
    uint64_t contractsReady = 0;
    double lastReadyMs = 0.0;
    double maxReadyMs = 0.0;
};
} // namespace plinova
