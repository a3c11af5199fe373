/*
 * Each tick compares the engine's callback count and block size with what the tick before saw, and
 * takes one of three paths: callbacks frozen, device gone after running, or callbacks advancing,
 * where it looks for the home device's return. All three can end in the same re-open routine,
 * which tries the home device (or the former setup when none is named) and then up to two fallback
 * outputs. The tick counters live between calls, so the thresholds mean a length of time only if
 * ticks come at a steady pace.
 */
#include "engine/AudioRecoveryMonitor.h"

#include "engine/AudioDeviceCoordinator.h"
#include "engine/AudioEngine.h"

namespace plinova
{
AudioRecoveryMonitor::AudioRecoveryMonitor (AudioDeviceCoordinator* coordinator, juce::AudioDeviceManager* deviceManager,
                                            AudioEngine* engine)
    : coordinator_ (coordinator), deviceManager_ (deviceManager), engine_ (engine)
{
}

void AudioRecoveryMonitor::sendEvent (const juce::String& eventType, const juce::String& detail) const
{
    if (onEvent)
        onEvent (eventType, detail);
}

void AudioRecoveryMonitor::maybeDriveRecovery()
{
    if (engine_ == nullptr)
        return;

    const auto count = engine_->callbackCount.load (std::memory_order_acquire);
    const auto previous = std::exchange (lastCallbackCount_, count);
    const auto block = engine_->blockSize.load (std::memory_order_acquire);

    if (block > 0)
    {
        noDeviceChosen_ = false;
        stopLatched_ = false;
    }
    else if (! stopLatched_)
    {
        // Judged on the first stopped tick and held until the block size is positive again, so
        // that whatever a failed re-open leaves in the manager's setup cannot change the verdict
        // halfway through a stop.
        stopLatched_ = true;
        noDeviceChosen_ = deviceManager_ == nullptr || deviceManager_->getAudioDeviceSetup().outputDeviceName.isEmpty();
    }

    if (count == previous)
    {
        if (block > 0)
        {
            sawRunning_ = true;
            stopTicks_ = 0;
            // One still tick is tolerated. With counts 500, 500, 500 the second tick makes this 1
            // and the third makes it 2, which triggers the re-open; the reset to 0 then asks for
            // two more still ticks before another attempt.
            if (++stallTicks_ < 2)
                return;
            stallTicks_ = 0;
            sendEvent ("audio.recovery.heartbeat_stall_detected", "callback count stuck at " + juce::String ((juce::uint64) count));
            reinitialiseDevice();
            return;
        }

        // A stop is left alone when the device never ran, no output was chosen, or the engine is
        // stopping on purpose. Without this test, a deliberately closed device would be opened
        // again two ticks later.
        if (! sawRunning_ || noDeviceChosen_ || engine_->stopping.load (std::memory_order_acquire))
        {
            stallTicks_ = 0;
            stopTicks_ = 0;
            return;
        }
        stallTicks_ = 0;
        if (++stopTicks_ < 2)
            return;
        stopTicks_ = 0;
        sendEvent ("audio.recovery.unexpected_stop_detected", "device stopped after running; driving same-rate recovery (B1)");
        reinitialiseDevice();
        return;
    }

    if (block > 0)
        sawRunning_ = true;

    stallTicks_ = 0;
    stopTicks_ = 0;
    // Only ticks with a moving count get here, so every third of them goes on to look for the home
    // device.
    if (++quietTicks_ < 3)
        return;
    quietTicks_ = 0;

    if (homeDeviceName_.isEmpty() || deviceManager_ == nullptr)
        return;
    auto* device = deviceManager_->getCurrentAudioDevice();
    auto* type = deviceManager_->getCurrentDeviceTypeObject();
    if (device == nullptr || device->getName() == homeDeviceName_ || type == nullptr)
        return;

    // The type's name list dates from its last scan, so a device plugged back in shows up only
    // after a new one. The checks above keep this scan from running while the home device is
    // already in use.
    type->scanForDevices();
    if (type->getDeviceNames (false).contains (homeDeviceName_))
    {
        sendEvent ("audio.recovery.preferred_returned_auto_switching", homeDeviceName_);
        reinitialiseDevice();
    }
}

void AudioRecoveryMonitor::reinitialiseDevice()
{
    if (engine_ == nullptr || deviceManager_ == nullptr)
        return;

    sendEvent ("audio.recovery.heartbeat_reinit_started", homeDeviceName_);
    if (coordinator_ != nullptr)
        coordinator_->publishState (AudioDeviceState::Recovering, "Reconnecting audio device...");

    // Kept unchanged because the fallback needs the former output name, rate and buffer size after
    // the attempt below may have altered the manager's setup.
    const auto previous = deviceManager_->getAudioDeviceSetup();
    auto setup = previous;
    if (homeDeviceName_.isNotEmpty())
        setup.outputDeviceName = homeDeviceName_;

    // A stalled or dead device still counts as open, and the framework does
    // nothing for an unchanged setup while a device is open: close it first so
    // the setup below really opens the device again.
    deviceManager_->closeAudioDevice();
    auto error = deviceManager_->setAudioDeviceSetup (setup, true);
    // An empty error alone does not prove that a device is open: the manager accepts a setup
    // without device names and then has no current device.
    if (error.isEmpty() && deviceManager_->getCurrentAudioDevice() == nullptr)
        error = "no device";

    if (error.isEmpty())
    {
        sendEvent ("audio.recovery.heartbeat_reinit_success", homeDeviceName_);
        return;
    }

    sendEvent ("audio.recovery.heartbeat_reinit_failed", error);
    const auto fallbackError = openFallbackDevice (previous);
    if (fallbackError.isEmpty())
        sendEvent ("audio.recovery.heartbeat_reinit_fallback_success", {});
    else
        sendEvent ("audio.recovery.heartbeat_reinit_fallback_failed", fallbackError);
}

juce::String AudioRecoveryMonitor::openFallbackDevice (const juce::AudioDeviceManager::AudioDeviceSetup& previous)
{
    auto* type = deviceManager_->getCurrentDeviceTypeObject();
    if (type == nullptr)
        return "no device type";

    type->scanForDevices();
    const auto names = type->getDeviceNames (false);
    if (names.isEmpty())
        return "no output device available";

    // Holds at most two names: the default, then the first other one that is not the former
    // output. With outputs A, B, C and former output A, a default of B gives B, C, while a default
    // of A gives A, B.
    juce::StringArray candidates;
    const auto defaultIndex = type->getDefaultDeviceIndex (false);
    if (juce::isPositiveAndBelow (defaultIndex, names.size()))
        candidates.add (names[defaultIndex]);
    for (const auto& name : names)
        if (! candidates.contains (name) && name != previous.outputDeviceName)
        {
            candidates.add (name);
            break;
        }

    juce::String error;
    for (const auto& name : candidates)
    {
        juce::AudioDeviceManager::AudioDeviceSetup fallback;
        fallback.outputDeviceName = name;
        fallback.sampleRate = previous.sampleRate;
        fallback.bufferSize = previous.bufferSize;
        fallback.useDefaultInputChannels = true;
        fallback.useDefaultOutputChannels = true;

        // A candidate that opened but did not start playing is still the current device, so it is
        // closed before the next one is tried.
        deviceManager_->closeAudioDevice();
        error = deviceManager_->setAudioDeviceSetup (fallback, true);
        auto* device = deviceManager_->getCurrentAudioDevice();
        if (error.isEmpty() && (device == nullptr || ! device->isPlaying()))
            error = "fallback device " + name + " did not start";
        if (error.isEmpty())
            return {};
    }
    return error;
}
} // namespace plinova
