#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// How this instance holds its open Set.
enum class InstanceMode
{
    Normal = 0,
    ReadOnly = 1,
    PlaybackOnly = 2,
    Emergency = 3,
    Protected = 4,
    EditCopy = 5,
    MonitorOnly = 6
};

// How an instance reacts to playback in the other instances of its group.
enum class CoordinationAction
{
    Independent = 0,
    StatusOnly = 1,
    StopOthers = 2,
    PauseOthers = 3,
    DuckOthers = 4
};

enum class InstanceProtectionLevel
{
    Normal = 0,
    Protected = 1,
    Emergency = 2
};

// The texts of the instance files. Reading matches exactly (case-sensitive);
// any other text gives value 0. Writing an unknown value gives value 0's text.
juce::String instanceModeText (InstanceMode mode);
InstanceMode parseInstanceMode (const juce::String& text);

juce::String coordinationActionText (CoordinationAction action);
CoordinationAction parseCoordinationAction (const juce::String& text);

juce::String protectionLevelText (InstanceProtectionLevel level);
InstanceProtectionLevel parseProtectionLevel (const juce::String& text);
} // namespace plinova
