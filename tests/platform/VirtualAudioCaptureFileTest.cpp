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

// A block that finds the ring full is counted and written as silence, so the
// frames after it keep their places: a file frame is the device frame of the
// same number, as a scenario reading sound after a press relies on.
TEST (VirtualAudioCaptureFile, ADroppedBlockBecomesSilenceAndLaterFramesKeepTheirPlace)
{
    test::TempFolder folder;
    VirtualAudioCaptureFile tap (folder.path().getChildFile ("small.wav"), 2, 1024);
    std::vector<float> left (4096, 0.25f), right (4096, -0.25f);
    const float* channels[] { left.data(), right.data() };
    tap.write (channels, 2, 4096); // larger than the ring: dropped whole
    tap.write (channels, 2, 512);
    tap.flush();
    EXPECT_EQ (tap.getDroppedFrames(), 4096);
    EXPECT_EQ (tap.getFramesWritten(), 4096 + 512);
    auto reader = openCapture (tap.getFile());
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 4096 + 512);
    juce::AudioBuffer<float> read (2, 4096 + 512);
    ASSERT_TRUE (reader->read (&read, 0, 4096 + 512, 0, true, true));
    EXPECT_EQ (read.getMagnitude (0, 4096), 0.0f);
    EXPECT_FLOAT_EQ (read.getSample (0, 4096), 0.25f);
    EXPECT_FLOAT_EQ (read.getSample (0, 4096 + 511), 0.25f);
    EXPECT_FLOAT_EQ (read.getSample (1, 4096), -0.25f);
}

// With the writer thread running: whether the middle block found room or not,
// the block after it starts at its own frame, and a dropped middle is silence.
TEST (VirtualAudioCaptureFile, AGapLandsBetweenWhatCameBeforeAndAfterIt)
{
    test::TempFolder folder;
    VirtualAudioCaptureFile tap (folder.path().getChildFile ("gap.wav"), 1, 1024);
    std::vector<float> first (1000, 0.25f), middle (512, 0.125f), last (256, 0.5f);
    const float* firstChannels[] { first.data() };
    const float* middleChannels[] { middle.data() };
    const float* lastChannels[] { last.data() };
    tap.write (firstChannels, 1, 1000); // nearly fills the ring
    tap.write (middleChannels, 1, 512); // dropped unless the writer drained first
    tap.flush();
    tap.write (lastChannels, 1, 256);
    tap.flush();

    const auto middleDropped = tap.getDroppedFrames() == 512;
    EXPECT_TRUE (middleDropped || tap.getDroppedFrames() == 0) << tap.getDroppedFrames();
    auto reader = openCapture (tap.getFile());
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 1000 + 512 + 256);
    juce::AudioBuffer<float> read (1, 1000 + 512 + 256);
    ASSERT_TRUE (reader->read (&read, 0, 1000 + 512 + 256, 0, true, true));
    EXPECT_FLOAT_EQ (read.getSample (0, 999), 0.25f);
    EXPECT_FLOAT_EQ (read.getSample (0, 1000), middleDropped ? 0.0f : 0.125f);
    EXPECT_FLOAT_EQ (read.getSample (0, 1511), middleDropped ? 0.0f : 0.125f);
    EXPECT_FLOAT_EQ (read.getSample (0, 1512), 0.5f);
    EXPECT_FLOAT_EQ (read.getSample (0, 1767), 0.5f);
}
} // namespace
} // namespace plinova
