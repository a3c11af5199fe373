#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace plinova
{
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
    OnDemandJackAudioIODeviceType (std::unique_ptr<juce::AudioIODeviceType> jackType, const juce::AudioDeviceManager& chosenIn);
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
    mutable bool scanned_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnDemandJackAudioIODeviceType)
};
} // namespace plinova
