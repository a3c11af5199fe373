// MainComponent: this instance among the others on the computer — the role
// profile, the session file and Set locks (through the instance layer), the
// linked stops of its group, the status-bar label and the write guard's record.

#include "app/MainComponent.h"

#include "platform/AppDataPaths.h"
#include "settings/AppSettingsKeys.h"
#include "setlifecycle/InstanceStatusUpdates.h"
#include "setlifecycle/WriteGuard.h"

namespace plinova
{
namespace
{
constexpr int linkedInboxDrainEveryTicks = 3;
constexpr int instanceHeartbeatEveryTicks = 150;

void showToastOnly (ToastComponent& toast, const juce::String& text)
{
    toast.showMessage (text);
    toast.setVisible (true);
    toast.toFront (false);
    juce::Timer::callAfterDelay (4000, [safe = juce::Component::SafePointer<ToastComponent> (&toast), text] {
        if (safe != nullptr && safe->getText() == text)
            safe->setVisible (false);
    });
}
} // namespace

void MainComponent::loadActiveInstanceProfile()
{
    profileStore_.setDirectory (appDataFolder().getChildFile ("instance_profiles"));
    activeProfileId_ = settings_.getString ("activeProfileId", "default").trim();
    if (activeProfileId_.isEmpty())
        activeProfileId_ = "default";

    const auto profile = InstanceProfileStore::load (profileStore_.directory(), activeProfileId_);
    coordination_.action = profile.coordinationAction;
    coordination_.group = profile.coordinationGroup;
    coordination_.protectionLevel = profile.protectionLevel;

    // A profile without its own file still honours the older coordination
    // keys of the settings file.
    if (InstanceProfileStore::profileFile (profileStore_.directory(), activeProfileId_).existsAsFile())
        return;
    if (const auto values = readAppSettingsValues (settings_))
    {
        if (values->legacyCoordinationAction.has_value())
            coordination_.action = (CoordinationAction) *values->legacyCoordinationAction;
        if (values->legacyCoordinationGroup.has_value())
            coordination_.group = *values->legacyCoordinationGroup;
        if (values->legacyProtectionLevel.has_value())
            coordination_.protectionLevel = (InstanceProtectionLevel) *values->legacyProtectionLevel;
    }
}

void MainComponent::reloadActiveInstanceProfile()
{
    loadActiveInstanceProfile();
    // Before the start-up has published the status, the session is not open
    // yet and the start-up publishes what was loaded here.
    linkedPlayback_.action = coordination_.action;
    linkedPlayback_.group = coordination_.group;
    linkedPlayback_.protectionLevel = coordination_.protectionLevel;
    publishCoordinationValues (instanceStatus_, coordination_);
    instanceLayer_.session.setActiveProfileId (activeProfileId_);
    instanceLayer_.session.setCoordination (coordination_.action, coordination_.group, coordination_.protectionLevel);
}

void MainComponent::startInstanceLayer()
{
    // Installed before the layer starts: a lock check may already find one lost.
    instanceLayer_.locks.onLockLost = [safe = juce::WeakReference<MainComponent> (this)] (const juce::File& setFile,
                                                                                         const SetLockService::LockInfo& holder) {
        if (safe != nullptr)
            safe->handleSetLockLost (setFile, holder);
    };
    instanceLayer_.start (appDataFolder());
}

void MainComponent::publishInstanceStatusAtStartup()
{
    linkedPlayback_.commandsFolder = instanceLayer_.folders.commands;
    linkedPlayback_.diagnostics = mainThreadDiagnostics_.isEnabled() ? &mainThreadDiagnostics_ : nullptr;
    linkedPlayback_.action = coordination_.action;
    linkedPlayback_.group = coordination_.group;
    linkedPlayback_.protectionLevel = coordination_.protectionLevel;

    publishStartupInstanceStatus (instanceStatus_, instanceLayer_.identity, coordination_);
    instanceStatus_.addChangeListener (this);
    instanceLayer_.session.setCoordination (coordination_.action, coordination_.group, coordination_.protectionLevel);
    instanceLayer_.session.setActiveProfileId (activeProfileId_);
    refreshInstanceStatusDisplay();
}

void MainComponent::tickInstances (int tick)
{
    if (tick % linkedInboxDrainEveryTicks == 0)
        drainLinkedPlaybackInbox (linkedPlayback_, setStore_.isOpen(), lastAcceptedLinkedStopSequence_,
                                  [this] { stopAllCuePads(); });
    if (tick % instanceHeartbeatEveryTicks == 0)
        instanceLayer_.coordinator.heartbeat();
}

void MainComponent::onLocalCartStarted (int cartId, const juce::String& origin)
{
    applyLinkedPlaybackOnLocalStart (linkedPlayback_, cartId, origin);
}

void MainComponent::setCoordinationValues (const CoordinationValues& values)
{
    coordination_ = values;
    linkedPlayback_.action = values.action;
    linkedPlayback_.group = values.group;
    linkedPlayback_.protectionLevel = values.protectionLevel;
    publishCoordinationValues (instanceStatus_, values);
    instanceLayer_.session.setCoordination (values.action, values.group, values.protectionLevel);
    if (! saveCoordinationToActiveProfile (profileStore_.directory(), activeProfileId_, values))
        juce::Logger::writeToLog ("[instances] could not save the coordination values to profile " + activeProfileId_);
}

void MainComponent::handleSetLockLost (const juce::File& setFile, const SetLockService::LockInfo& holder)
{
    const juce::File openSet (currentSetFile_);
    const auto stableId = setFile == openSet ? setModel_.stableSetId : juce::String();
    const auto notice = applyLockLost (setFile, holder, openSet, stableId, instanceLayer_.log, instanceLayer_.session,
                                       instanceStatus_);
    if (setFile == lockedSetFile_)
        lockedSetFile_ = juce::File();
    if (notice.isNotEmpty())
        showToastOnly (toast_, notice);
}

void MainComponent::refreshInstanceStatusDisplay()
{
    const auto status = instanceStatus_.getStatus();
    const auto label = instanceStatusLabel (status);
    if (label != statusBar_.instanceLabel)
    {
        statusBar_.instanceLabel = label;
        statusBar_.repaint();
    }
    // The cue editor, while open, follows cartEditorWritableState (status): it
    // is built by the cart wall's editor work and reads the record itself.
}

void MainComponent::shutdownInstanceLayer()
{
    instanceStatus_.removeChangeListener (this);
    // The session writer (after its last write) and the lock refresher, each
    // within its bound: one stuck in the write of a file in the profile is
    // named and left running, and the session file and the locks go all the
    // same.
    if (! instanceLayer_.session.stopWriterWithin (RuntimeSessionStore::writerStopTimeoutMs))
        workersLeftRunning_.add ("the session writer");
    if (! instanceLayer_.locks.stopRefresherWithin (SetLockService::refresherStopTimeoutMs))
        workersLeftRunning_.add ("the Set lock refresher");
    // Logs "instance.closed", deletes the session file, releases every lock
    // and removes the command inbox.
    instanceLayer_.shutdown();
    lockedSetFile_ = juce::File();
}
} // namespace plinova
