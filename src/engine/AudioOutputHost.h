#pragma once

#include "engine/AuxRing.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace plinova
{
// An auxiliary output device for one bus: its own device manager, fed from the
// engine's audio thread through a lock-free ring and played on the auxiliary
// device's thread through a resampler that follows the drift between the two
// clocks.
class AudioOutputHost final : public juce::AudioIODeviceCallback
{
public:
    // Adds the device types the host's manager offers (the program's own by default).
    using DeviceTypesInstaller = std::function<void (juce::AudioDeviceManager&)>;

    // Reads the ring at the auxiliary device's pace, resampling by the nominal
    // rate ratio corrected by how far the ring's fill is from its target.
    struct DriftReader
    {
        AuxRing* ring = nullptr;
        int32_t targetFill = 0;
        double fillGain = 0.05;
        double maxDeviation = 0.002;
        double smoothing = 0.1;
        double baseRatio = 1.0;
        double ratio = 1.0;
        int32_t chunkFrames = 0;
        int32_t scratchCapacity = 0;
        int32_t scratchFill = 0;
        std::vector<float> scratchLeft;
        std::vector<float> scratchRight;
        juce::LagrangeInterpolator interpolatorLeft;
        juce::LagrangeInterpolator interpolatorRight;
        double lastRatio = 1.0;
        int32_t lastFill = 0;
        std::atomic<int64_t> readShortfallFrames { 0 };

        // Sizes `ring` and the reader for engine rate/block E/B and device
        // rate/block D/F (message thread, while the ring is not published).
        void prepare (AuxRing& ring, double engineRate, int engineBlock, double deviceRate, int deviceBlock);
        // Fills n frames of left and right (auxiliary device thread); pulls in
        // chunks of at most chunkFrames.
        void render (float* left, float* right, int n) noexcept;
        // One pull of at most scratch-sized output.
        void pull (float* left, float* right, int n) noexcept;
    };

    explicit AudioOutputHost (DeviceTypesInstaller installer = {});
    ~AudioOutputHost() override;

    bool openDevice (const juce::String& name, int bus, double engineRate, int engineBlock);
    void close();

    juce::String getDeviceName() const { return deviceName_; }
    bool isOpen() const noexcept { return open_.load(); }
    bool hasStopped() const noexcept { return stopped_.load(); }
    int64_t callbackCount() const noexcept { return callbackCount_.load(); }
    AuxRing& ring() noexcept { return ring_; }
    const DriftReader& reader() const noexcept { return reader_; }
    juce::AudioDeviceManager& manager() noexcept { return manager_; }
    int32_t ringCapacity() const noexcept { return ringCapacity_; }
    int32_t ringTargetFill() const noexcept { return ringTargetFill_; }

    // ---- juce::AudioIODeviceCallback (auxiliary device thread) ---------------
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    // The framework may start another device on this host's manager when the
    // open one vanishes; the host then plays nothing until it is re-opened.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override { stopped_.store (true); }
    void audioDeviceError (const juce::String&) override {}

    static constexpr int maxMonoFrames = 8192;

private:
    void installDeviceTypes();

    juce::AudioDeviceManager manager_;
    AuxRing ring_;
    DriftReader reader_;
    std::vector<float> monoLeft_;
    std::vector<float> monoRight_;
    std::atomic<bool> prepared_ { false };
    std::atomic<int64_t> callbackCount_ { 0 };
    std::atomic<bool> stopped_ { false };
    std::atomic<bool> open_ { false };
    std::atomic<bool> onOwnDevice_ { false };
    bool callbackAttached_ = false;
    juce::String deviceName_;
    double deviceRate_ = 0.0;
    int32_t deviceBlock_ = 0;
    int32_t ringCapacity_ = 0;
    int32_t ringTargetFill_ = 0;
    DeviceTypesInstaller installer_;
    bool typesInstalled_ = false;
};

// The names of every output device of every device type the installer gives
// (the program's own by default), without repeats or empty names, in type
// order then device order. No device is opened, so an open device (an ALSA
// hardware device is exclusive) is never taken away.
juce::StringArray listAuxOutputDeviceNames (const AudioOutputHost::DeviceTypesInstaller& installer = {});
} // namespace plinova
