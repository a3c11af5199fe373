#pragma once

#include "setlifecycle/InstanceModes.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The job of one instance in a rig of several: display name, role label, linked
// playback settings and the Set it last had open.
struct InstanceProfile
{
    int schemaVersion = 1;
    juce::String profileId { "default" };
    juce::String displayName { "Default" };
    juce::String role;
    juce::String coordinationGroup { "Main Show" };
    CoordinationAction coordinationAction = CoordinationAction::Independent;
    InstanceProtectionLevel protectionLevel = InstanceProtectionLevel::Normal;
    juce::String windowProfile;
    juce::String lastSetPath;
    bool suppressRegistryAutoRestore = false;
    juce::int64 updatedAt = 0;

    // The default record, stamped now.
    static InstanceProfile makeDefault();

    static juce::var toJson (const InstanceProfile& profile);
    // The default record under the id, then every key the object holds ("profile_id" included).
    static InstanceProfile fromJson (const juce::String& id, const juce::var& json);
};
} // namespace plinova
