// A pad's asset resolved through media.db and played through the virtual
// output device: the library's copy while it exists, the source file once the
// copy is gone, and nothing once both are gone.

#include "common/AudioFixtures.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "engine/AudioEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaybackMediaResolver.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "residency/CueDecoder.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace plinova
{
namespace
{
// The device spec, the saved state and the lookups by name must agree on this string, or the rig
// would not find its own device.
constexpr const char* deviceName = "Library Pad Output";

// Use it in order: construct, start(), any number of playAndMeasure() calls, then shut the engine
// down.
struct PadRig
{
    // Registers the device type and the ready callback before start() initialises the engine, so
    // the device can be opened and its ready signal is not missed. With the manual clock, audio
    // advances when renderBlocks is called, which makes the sample positions repeatable.
    PadRig()
    {
        VirtualAudioIODevice::Spec spec;
        spec.name = deviceName;
        spec.numOutputChannels = 2;
        spec.sampleRate = 48000.0;
        spec.blockSize = 256;
        spec.clockMode = VirtualAudioIODevice::ClockMode::manual;
        spec.captureFrames = 48000;
        type = &addVirtualAudioDeviceType (engine.deviceManager(), { spec });
        engine.onDeviceReady = [this] { ready = true; };
    }

    // Readiness arrives through the message loop, so the loop has to run here until the callback
    // has set the flag.
    bool start()
    {
        const auto state = test::virtualDeviceState (deviceName, 256);
        engine.initialise (&state);
        return test::runMessageLoopUntil ([this] { return ready; });
    }

    // Decodes the resolved file, fires it as cart 1 and gives the level of
    // the left channel once the limiter's look-ahead has passed.
    float playAndMeasure (const juce::String& path, juce::AudioFormatManager& formats)
    {
        auto buffer = decodeFullBuffer (formats, juce::File (path), 48000.0);
        // No level in the test is near -1, so a failed decode fails the comparison instead of
        // passing for silence.
        if (buffer == nullptr)
            return -1.0f;
        // Empties the capture so that sample 1500 is counted from this cart's start and not from
        // an earlier one's.
        type->getCapture (deviceName)->clear();
        engine.triggerCart (1, buffer.get(), 0.0f, 0.0f, 0.0f, false, 0, 0.0f, -1.0f, 0, 0, false);
        // 8 blocks of 256 give 2048 frames, enough to hold sample 1500, which falls in the sixth
        // block (1280 to 1535).
        type->findDevice (deviceName)->renderBlocks (8);
        const auto level = type->getCapture (deviceName)->read().getSample (0, 1500);
        engine.stopAllCarts();
        // Nothing renders by itself under the manual clock, so these blocks give the engine the
        // callbacks in which to end the voices.
        type->findDevice (deviceName)->renderBlocks (8);
        // The engine was handed a raw pointer to this buffer. Waiting for its voice count to reach
        // 0 keeps the samples alive until no voice reads them.
        test::runMessageLoopUntil ([&] { return buffer->activeVoices.load() == 0; });
        return level;
    }

    AudioEngine engine;
    VirtualAudioIODeviceType* type = nullptr;
    bool ready = false;
};

// A constant signal has the same value at every sample, so one reading gives the file's level
// whatever its exact start. 24000 frames at 48 kHz last 0.5 s, well past the sample that is read.
juce::AudioBuffer<float> level (float value)
{
    juce::AudioBuffer<float> audio (2, 24000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), value, audio.getNumSamples());
    return audio;
}
} // namespace

// The copy holds 0.2 and the source 0.4, so the measured level proves which file was heard, beyond
// what the resolver reports.
TEST (PadPlaybackThroughLibrary, CopyThenSourceThenNothing)
{
    test::TempFolder temp;
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("root")));

    MediaAsset asset;
    asset.id = "media_0000000000aa";
    // The asset's folder is worked out from its id and this date, so both must be set before
    // assetFolderFor is called. Months count from 0 in juce::Time: this is 1 March.
    asset.date_imported = juce::Time (2025, 2, 1, 9, 0);
    const auto source = temp.file ("Show/Sting.wav");
    source.getParentDirectory().createDirectory();
    asset.original_source_path = source.getFullPathName();
    const auto copy = library.assetFolderFor (asset.id, asset.date_imported).getChildFile ("original.wav");
    copy.getParentDirectory().createDirectory();
    ASSERT_TRUE (test::writeWav (copy, level (0.2f), 48000.0));
    ASSERT_TRUE (test::writeWav (source, level (0.4f), 48000.0));
    // The source is listed first although the copy is expected to win, so the result cannot come
    // from the order of the rows.
    ASSERT_TRUE (test::insertLibraryAsset (library, asset,
                                           { test::libraryVariant ("source_reference", source.getFullPathName()),
                                             test::libraryVariant ("original_copy", copy.getFullPathName()) }));

    PadRig rig;
    ASSERT_TRUE (rig.start());
    PlaybackMediaResolver resolver (library);

    auto resolved = resolver.resolve (asset.id);
    ASSERT_TRUE (resolved.ok);
    EXPECT_EQ (variantKindName ((int32_t) resolved.source), "original_copy");
    EXPECT_NEAR (rig.playAndMeasure (resolved.filePath, library.getFormatManager()), 0.2f, 1.0e-3f);

    // Only the file goes; its database row stays. The same resolver must notice this on its next
    // call, so it has to look at the disk each time.
    ASSERT_TRUE (copy.deleteFile());
    resolved = resolver.resolve (asset.id);
    ASSERT_TRUE (resolved.ok);
    EXPECT_EQ (variantKindName ((int32_t) resolved.source), "source_reference");
    EXPECT_EQ (resolved.filePath, source.getFullPathName());
    EXPECT_NEAR (rig.playAndMeasure (resolved.filePath, library.getFormatManager()), 0.4f, 1.0e-3f);

    ASSERT_TRUE (source.deleteFile());
    resolved = resolver.resolve (asset.id);
    EXPECT_FALSE (resolved.ok);
    EXPECT_EQ (resolveFailureName ((int32_t) resolved.failure), "no_playable_variant");
    // The asset is still known after both files are gone, which is why the failure is
    // no_playable_variant and not unknown_asset.
    EXPECT_NE (library.findAsset (asset.id), nullptr);

    rig.engine.shutdown();
}
} // namespace plinova
