#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Role profiles in <app-data>/instance_profiles. Stand-in for the
// instance-coordination work: a profile's last Set as one small JSON file.
class InstanceProfileStore
{
public:
    void setDirectory (const juce::File& folder)
    {
        folder_ = folder;
        folder_.createDirectory();
    }
    const juce::File& directory() const noexcept { return folder_; }

    juce::String lastSetPath (const juce::String& profileId) const
    {
        return juce::JSON::parse (profileFile (profileId).loadFileAsString()).getProperty ("last_set_path", {}).toString();
    }

    bool setLastSetPath (const juce::String& profileId, const juce::String& path)
    {
        if (folder_ == juce::File())
            return false;
        auto* object = new juce::DynamicObject();
        object->setProperty ("profile_id", profileId);
        object->setProperty ("last_set_path", path);
        return profileFile (profileId).replaceWithText (juce::JSON::toString (juce::var (object)));
    }

private:
    juce::File profileFile (const juce::String& profileId) const
    {
        return folder_.getChildFile (juce::File::createLegalFileName (profileId) + ".json");
    }

    juce::File folder_;
};
} // namespace plinova
