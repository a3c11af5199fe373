#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Whether a planner host has every dependency it needs to run.
struct PlannerDependencyCheck
{
    bool ok = false;
    juce::String reason;

    static PlannerDependencyCheck run (bool readers, bool meta, bool poster, bool uiListener, bool clock);
};
} // namespace plinova
