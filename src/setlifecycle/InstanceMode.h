#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// How this instance holds its Set.
enum class InstanceMode : int
{
    normal = 0,
    read_only,
    playback_only,
    emergency,
    protected_,
    edit_copy,
    monitor_only
};

// How this instance reacts to playback in the others.
enum class CoordinationAction : int
{
    independent = 0,
    status_only,
    stop_others,
    pause_others,
    duck_others
};

enum class InstanceProtectionLevel : int
{
    normal = 0,
    protected_,
    emergency
};

juce::String instanceModeName (InstanceMode mode);
juce::String coordinationActionName (CoordinationAction action);
juce::String protectionLevelName (InstanceProtectionLevel level);
} // namespace plinova
