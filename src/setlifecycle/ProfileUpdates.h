#pragma once

#include "setlifecycle/InstanceModes.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The instance's coordination values as the active role profile keeps them.
struct CoordinationValues
{
    CoordinationAction action = CoordinationAction::Independent;
    juce::String group;
    InstanceProtectionLevel protectionLevel = InstanceProtectionLevel::Normal;
};

// Writes the coordination values into the active profile; false when it could not be saved.
bool saveCoordinationToActiveProfile (const juce::File& profileFolder, const juce::String& activeProfileId,
                                      const CoordinationValues& values);

// Remembers the Set as the active profile's last Set (an empty file clears it).
// Drafts are never remembered, and an unchanged path writes nothing. Answers
// whether the profile was written.
bool rememberLastSetPathInProfile (const juce::File& profileFolder, const juce::String& activeProfileId,
                                   const CoordinationValues& values, const juce::File& setFile);
} // namespace plinova
