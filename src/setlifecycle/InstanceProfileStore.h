#pragma once

#include "setlifecycle/InstanceProfile.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// The role profiles: one JSON file each in the folder instance_profiles, plus six
// built-ins that exist without a file (a file of the same id replaces one).
// Nothing is kept in memory beyond the folder; every call reads the files again.
class InstanceProfileStore
{
public:
    void setDirectory (const juce::File& folder);
    const juce::File& directory() const noexcept { return folder_; }

    static InstanceProfile load (const juce::File& folder, const juce::String& id);
    static std::vector<InstanceProfile> listProfiles (const juce::File& folder);
    static bool save (const juce::File& folder, const InstanceProfile& profile);
    static juce::File profileFile (const juce::File& folder, const juce::String& id);
    static std::vector<InstanceProfile> builtInProfiles();

private:
    juce::File folder_;
};
} // namespace plinova
