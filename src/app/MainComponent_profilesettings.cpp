// MainComponent: the role profile this instance uses ("activeProfileId") and
// the coordination values kept in that profile.

#include "app/MainComponent.h"

#include "setlifecycle/InstanceProfileStore.h"

namespace plinova
{
void MainComponent::setActiveProfileId (const juce::String& requestedId)
{
    const auto trimmed = requestedId.trim();
    const auto profileId = trimmed.isNotEmpty() ? trimmed : juce::String ("default");
    if (profileId == activeProfileId_)
        return;
    activeProfileId_ = profileId;
    settings_.setString ("activeProfileId", profileId);
    instanceLayer_.session.setActiveProfileId (profileId);

    // The new profile brings its coordination values, which go to the
    // session, the status record and back into the profile.
    const auto profile = InstanceProfileStore::load (profileStore_.directory(), profileId);
    setCoordinationValues ({ profile.coordinationAction, profile.coordinationGroup, profile.protectionLevel });
}

// Each setter changes one of the three values; an unchanged triple does nothing.
void MainComponent::setCoordinationAction (CoordinationAction action)
{
    auto values = coordination_;
    values.action = action;
    changeCoordinationValues (values);
}

void MainComponent::setCoordinationGroup (const juce::String& group)
{
    auto values = coordination_;
    values.group = group;
    changeCoordinationValues (values);
}

void MainComponent::setProtectionLevel (InstanceProtectionLevel level)
{
    auto values = coordination_;
    values.protectionLevel = level;
    changeCoordinationValues (values);
}

void MainComponent::changeCoordinationValues (const CoordinationValues& values)
{
    if (values.action != coordination_.action || values.group != coordination_.group
        || values.protectionLevel != coordination_.protectionLevel)
        setCoordinationValues (values);
}
} // namespace plinova
