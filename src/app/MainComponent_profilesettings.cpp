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

void MainComponent::setCoordinationAction (CoordinationAction action)
{
    if (action == coordination_.action)
        return;
    auto values = coordination_;
    values.action = action;
    setCoordinationValues (values);
}

void MainComponent::setCoordinationGroup (const juce::String& group)
{
    if (group == coordination_.group)
        return;
    auto values = coordination_;
    values.group = group;
    setCoordinationValues (values);
}

void MainComponent::setProtectionLevel (InstanceProtectionLevel level)
{
    if (level == coordination_.protectionLevel)
        return;
    auto values = coordination_;
    values.protectionLevel = level;
    setCoordinationValues (values);
}
} // namespace plinova
