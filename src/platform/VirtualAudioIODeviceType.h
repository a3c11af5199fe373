#pragma once

#include "platform/VirtualAudioIODevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace plinova
{
// The device type "Virtual": output-only devices of ours that need no sound
// card (see VirtualAudioIODevice). Its list of devices is configurable; the
// program offers `defaultDevices()`.
//
// Configuration calls (setDevices, setDevicePresent, setOpenError) belong on
// the message thread, like the framework's own device-list changes: they tell
// the listening device managers at once, which may close or re-open devices.
class VirtualAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    using Spec = VirtualAudioIODevice::Spec;

    static constexpr const char* typeName = "Virtual";

    // A stereo output and a 16-channel output, both paced in real time.
    static std::vector<Spec> defaultDevices();

    explicit VirtualAudioIODeviceType (std::vector<Spec> devices = defaultDevices());
    ~VirtualAudioIODeviceType() override;

    //==============================================================================
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    //==============================================================================
    // Replaces the list of devices (names must differ). Devices already made
    // keep their old spec until they are made again.
    void setDevices (std::vector<Spec> devices);
    std::vector<Spec> getDevices() const;

    // Unplugs (false) or replugs (true) a listed device and tells the device
    // managers, which close an open device that vanished, like a real type
    // does. Answers false for a name that is not listed.
    bool setDevicePresent (const juce::String& name, bool present);
    bool isDevicePresent (const juce::String& name) const;

    // While set (non-empty), opening the device fails with this text.
    void setOpenError (const juce::String& name, const juce::String& errorText);
    juce::String getOpenError (const juce::String& name) const;

    // The capture of the named device: shared with every device made under
    // this name, so a test can read it after the device manager deleted the
    // device. Null for a name that is not listed.
    std::shared_ptr<VirtualAudioCapture> getCapture (const juce::String& name) const;

    // The live device made under this name (the newest one), or null.
    VirtualAudioIODevice* findDevice (const juce::String& name) const;

private:
    struct Entry
    {
        Spec spec;
        bool present = true;
        juce::String openError;
        std::shared_ptr<VirtualAudioCapture> capture;
    };

    friend class VirtualAudioIODevice;
    void deviceCreated (VirtualAudioIODevice* device);
    void deviceDeleted (VirtualAudioIODevice* device);

    const Entry* findEntry (const juce::String& name) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<VirtualAudioIODevice*> liveDevices_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAudioIODeviceType)
};

// Adds a "Virtual" type to the device manager (call once per manager) and
// answers it. On a manager that has not built its device types yet, the
// virtual type then stays its only type (what tests want: no sound card is
// probed).
VirtualAudioIODeviceType& addVirtualAudioDeviceType (juce::AudioDeviceManager& manager,
                                                     std::vector<VirtualAudioIODevice::Spec> devices
                                                         = VirtualAudioIODeviceType::defaultDevices());

// The environment variable naming a folder (absolute path) into which the
// program's virtual devices stream what they play, one WAV file per device.
inline constexpr const char* virtualCaptureFolderVariable = "PLINOVA_VIRTUAL_CAPTURE_DIR";

// Makes each device of the type stream what it plays into
// `folder`/<device name>.wav (VirtualAudioCaptureFile). Before any device runs.
void streamVirtualDevicesToFiles (VirtualAudioIODeviceType& type, const juce::File& folder);

// The program's device types: the framework's own (ALSA, then JACK, which
// looks for its clients only while it is the current type of `jackChoice`, the
// manager itself when null), then the "Virtual" type (streaming into files
// when PLINOVA_VIRTUAL_CAPTURE_DIR is set). A manager that has types already
// gets only the virtual one. Call before the manager is initialised;
// idempotent.
VirtualAudioIODeviceType& addProgramAudioDeviceTypes (juce::AudioDeviceManager& manager,
                                                      const juce::AudioDeviceManager* jackChoice = nullptr);

// The manager's "Virtual" type, or null when it has none. A manager without
// types is left as it is (asking it for its types would make it build the
// framework's own).
VirtualAudioIODeviceType* findVirtualAudioDeviceType (juce::AudioDeviceManager& manager);
} // namespace plinova
