/*
 * Updates the active role profile by loading it from the profile folder, changing a few fields and
 * saving it whole, so the fields not touched here keep their stored values. Both entry points
 * share the same load and copy steps.
 */
#include "setlifecycle/ProfileUpdates.h"

#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/InstanceProfileStore.h"

namespace plinova
{
namespace
{
InstanceProfile loadActive (const juce::File& profileFolder, const juce::String& activeProfileId)
{
    auto profile = InstanceProfileStore::load (profileFolder, activeProfileId);
    // A profile that comes back without an id takes the requested one, so the save below still has
    // an id to go by.
    if (profile.profileId.isEmpty())
        profile.profileId = activeProfileId;
    return profile;
}

void copyValues (InstanceProfile& profile, const CoordinationValues& values)
{
    profile.coordinationAction = values.action;
    profile.coordinationGroup = values.group;
    profile.protectionLevel = values.protectionLevel;
}
} // namespace

bool saveCoordinationToActiveProfile (const juce::File& profileFolder, const juce::String& activeProfileId,
                                      const CoordinationValues& values)
{
    auto profile = loadActive (profileFolder, activeProfileId);
    copyValues (profile, values);
    return InstanceProfileStore::save (profileFolder, profile);
}

bool rememberLastSetPathInProfile (const juce::File& profileFolder, const juce::String& activeProfileId,
                                   const CoordinationValues& values, const juce::File& setFile)
{
    if (setFile != juce::File() && isDraftSetFile (setFile))
        return false;

    auto profile = loadActive (profileFolder, activeProfileId);
    const auto path = setFile == juce::File() ? juce::String() : setFile.getFullPathName();

    // An unchanged path still writes when a Set is given and auto-restore is suppressed, because
    // the flag has to be lifted. Changed coordination values alone do not get past this line.
    if (path == profile.lastSetPath && ! (path.isNotEmpty() && profile.suppressRegistryAutoRestore))
        return false;

    copyValues (profile, values);
    profile.lastSetPath = path;
    // Clearing the path leaves the flag as it was; only a real Set lifts it.
    if (path.isNotEmpty())
        profile.suppressRegistryAutoRestore = false;
    return InstanceProfileStore::save (profileFolder, profile);
}
} // namespace plinova
