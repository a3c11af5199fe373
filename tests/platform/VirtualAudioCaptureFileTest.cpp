// The capture file of a virtual output device: what the device played, read
// back from the WAV file, also while the device still runs.

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/VirtualAudioCaptureFile.h"
#include "platform/VirtualAudioIODeviceType.h"

namespace plinova
{
namespace
{
// Output channel c at running frame f carries (c + 1) / 8 * (f % 100) / 100.
class RampCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            for (int i = 0; i < numSamples; ++i)
                outputs[ch][i] = rampSample (ch, frames + i);
        frames += numSamples;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    static float rampSample (int channel, std::int64_t frame)
    {
        return (float) (channel + 1) / 8.0f * (float) (frame % 100) / 100.0f;
    }

    std::int64_t frames = 0;
};

std::unique_ptr<juce::AudioFormatReader> openCapture (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

TEST (VirtualAudioCaptureFile, HoldsEveryPlayedFrameOfEveryChannelReadableWhileRunning)
{
    test::TempFolder folder;
    VirtualAudioIODevice::Spec spec;
    spec.name = "Capture Test Output";
    spec.numOutputChannels = 4;
    spec.blockSize = 256;
    spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
    VirtualAudioIODeviceType type ({ spec });
    streamVirtualDevicesToFiles (type, folder.path());
    auto* tap = type.getCapture (spec.name)->getFileTap();
    ASSERT_NE (tap, nullptr);
    EXPECT_EQ (tap->getFile(), folder.path().getChildFile ("Capture Test Output.wav"));

    std::unique_ptr<juce::AudioIODevice> device (type.createDevice (spec.name, {}));
    ASSERT_NE (device, nullptr);
    juce::BigInteger outputs;
    outputs.setRange (0, 4, true);
    ASSERT_TRUE (device->open ({}, outputs, 44100.0, 256).isEmpty());
    RampCallback callback;
    device->start (&callback);
    auto& virtualDevice = dynamic_cast<VirtualAudioIODevice&> (*device);
    ASSERT_EQ (virtualDevice.renderBlocks (40), 40);

    // Read while the device is still open: the header tells the frames so far.
    tap->flush();
    {
        auto reader = openCapture (tap->getFile());
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 4u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        ASSERT_EQ (reader->lengthInSamples, 40 * 256);
        juce::AudioBuffer<float> read (4, 40 * 256);
        ASSERT_TRUE (reader->read (&read, 0, 40 * 256, 0, true, true));
        for (int ch = 0; ch < 4; ++ch)
            for (int f : { 0, 1, 99, 255, 256, 5000, 40 * 256 - 1 })
                EXPECT_FLOAT_EQ (read.getSample (ch, f), RampCallback::rampSample (ch, f)) << "channel " << ch << " frame " << f;
    }

    ASSERT_EQ (virtualDevice.renderBlocks (10), 10);
    device->stop();
    device->close();
    tap->flush();
    EXPECT_EQ (tap->getFramesWritten(), 50 * 256);
    EXPECT_EQ (tap->getDroppedFrames(), 0);
    auto reader = openCapture (tap->getFile());
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 50 * 256);
}

TEST (VirtualAudioCaptureFile, ABlockThatFindsTheRingFullIsDroppedAndCounted)
{
    test::TempFolder folder;
    VirtualAudioCaptureFile tap (folder.path().getChildFile ("small.wav"), 2, 1024);
    std::vector<float> left (4096, 0.25f), right (4096, -0.25f);
    const float* channels[] { left.data(), right.data() };
    tap.write (channels, 2, 4096); // larger than the ring: dropped whole
    tap.write (channels, 2, 512);
    tap.flush();
    EXPECT_EQ (tap.getDroppedFrames(), 4096);
    EXPECT_EQ (tap.getFramesWritten(), 512);
    auto reader = openCapture (tap.getFile());
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> read (2, 512);
    ASSERT_TRUE (reader->read (&read, 0, 512, 0, true, true));
    EXPECT_FLOAT_EQ (read.getSample (0, 511), 0.25f);
    EXPECT_FLOAT_EQ (read.getSample (1, 0), -0.25f);
}
} // namespace
} // namespace plinova
