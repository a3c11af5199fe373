#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace plinova
{
// What a JACK client finds when it looks for the JACK server.
enum class JackServerState
{
    libraryMissing, // the JACK library cannot be loaded
    notRunning,     // no JACK server answers
    running
};

// Asks the JACK library whether a server runs (the one JACK_DEFAULT_SERVER
// names, else the default one) by opening a client that never starts a
// server; closes it again. Loads the JACK library.
JackServerState probeJackServer();

// The framework's JACK device type, asked for its devices only while JACK is
// wanted (the operator has chosen it). Looking for JACK clients opens a client
// of the JACK library, which starts threads of its own whether or not a JACK
// server runs; a program that offers JACK beside other types does that only
// for an operator who uses it. Until then the type lists no devices.
//
// Message thread only, like the framework's device types.
class OnDemandJackAudioIODeviceType final : public juce::AudioIODeviceType,
                                            private juce::AudioIODeviceType::Listener
{
public:
    // `jackType`: the framework's JACK type (never null). JACK is wanted
    // while it is the current device type of `chosenIn` (the manager that
    // owns this type, or the one whose choice it follows), which must outlive
    // this type.
    // `probeServer` tells, after a scan found no JACK client to play to,
    // whether a server runs at all (probeJackServer when empty).
    OnDemandJackAudioIODeviceType (std::unique_ptr<juce::AudioIODeviceType> jackType, const juce::AudioDeviceManager& chosenIn,
                                   std::function<JackServerState()> probeServer = {});
    ~OnDemandJackAudioIODeviceType() override;

    //==============================================================================
    // Scans the JACK clients while JACK is wanted; otherwise forgets them.
    void scanForDevices() override;
    // These scan first when JACK is wanted and has not been scanned yet, so a
    // type the operator has just chosen lists its devices at once.
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return jackType_->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // Why the last scan found no JACK client to play to, in the operator's
    // words ("No JACK server is running"); empty when it found one, or before
    // a scan.
    juce::String whyNoOutputDevice() const { return whyNoOutputDevice_; }

    // How many JACK clients the types of this kind have had the JACK library
    // open since the program started (each scan opens one, each device made
    // keeps one).
    static int clientsOpened() noexcept;

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }
    bool isWanted() const { return chosenIn_.getCurrentAudioDeviceType() == getTypeName(); }
    // Scans when JACK is wanted and not scanned yet; answers whether the JACK
    // type has scanned (its lists may be read).
    bool scanIfNeeded() const;
    void scan() const;

    std::unique_ptr<juce::AudioIODeviceType> jackType_;
    const juce::AudioDeviceManager& chosenIn_;
    std::function<JackServerState()> probeServer_;
    mutable bool scanned_ = false;
    mutable juce::String whyNoOutputDevice_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnDemandJackAudioIODeviceType)
};
} // namespace plinova
