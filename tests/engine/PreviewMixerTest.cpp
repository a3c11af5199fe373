// The preview mixer's requests and published state, rendered offline.

#include "EngineTestSupport.h"

#include "engine/PreviewMixer.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
    // The mixer runs at 48 kHz with no audio device, so 480 frames are 10 ms. Requests such as
    // load, play and seek are made between blocks, and the tests look at their effect after the
    // next render call.
    struct PreviewRig
    {
        // The work buffer holds 8192 frames, the upper bound for a single render call.
        PreviewRig() : work (2, 8192)
        {
            mixer.prepare (48000.0);
        }

        // Renders one block of `frames` and answers the first left sample.
        float render (int frames = 480)
        {
            // Clearing first means that a 0.0 read afterwards stands for silence and is never a
            // leftover of the block before.
            work.clear();
            mixer.render (work, 0, 1, frames);
            return work.getSample (0, 0);
        }

        PreviewMixer mixer;
        juce::AudioBuffer<float> work;
    };
} // namespace

TEST (PreviewMixer, LoadNeverStartsAndPlayStartsFromTheBeginning)
{
    PreviewRig rig;
    auto buffer = makeRamp (48000);
    rig.mixer.load (buffer.get());
    EXPECT_EQ (rig.render(), 0.0f);
    // The generation moves by two for a load: 2 here, and 4 after the second load in a later test.
    EXPECT_EQ (rig.mixer.loadGeneration.load(), 2);
    EXPECT_EQ (rig.mixer.lengthFrames.load(), 48000);
    EXPECT_FALSE (rig.mixer.playing.load());

    rig.mixer.play();
    // The ramp holds (n + 1) * 1.0e-5 at frame n, so a sample's value tells which frame was
    // played, and even frame 0 differs from silence.
    EXPECT_NEAR (rig.render(), 1.0e-5f, 1.0e-9f); // frame 0, no fade-in
    EXPECT_TRUE (rig.mixer.playing.load());
    EXPECT_EQ (rig.mixer.positionFrames.load(), 480);
    EXPECT_EQ (buffer->activeVoices.load(), 1);
}

TEST (PreviewMixer, PauseResumesAtThePausedFrameAndSeekFollowsThePlayState)
{
    struct Case
    {
        const char* name;
        bool playingWhenSeeking;
        int64_t seekTo;
        int64_t expectedStart; // frame the next sounding block starts at
    };
    const Case cases[] = {
        { "seek while paused", false, 10000, 10000 },
        { "seek while playing", true, 20000, 20000 },
        { "seek beyond the end", true, 90000, 47999 },
    };
    for (const auto& tc : cases)
    {
        PreviewRig rig;
        auto buffer = makeRamp (48000);
        rig.mixer.load (buffer.get());
        rig.mixer.play();
        rig.render();
        rig.mixer.pause();
        // Two blocks of 480 cover the fade, and the third runs wholly after it.
        rig.render(); // 20 ms fade-out: 960 frames
        rig.render();
        rig.render();
        EXPECT_FALSE (rig.mixer.playing.load()) << tc.name;
        EXPECT_FALSE (rig.mixer.takeEndedNaturally()) << tc.name;

        if (tc.playingWhenSeeking)
            rig.mixer.play();
        else
        {
            // Pause then play resumes at the paused frame, without a fade-in.
            rig.mixer.play();
            // The pause arrived at frame 480. The fade played on beyond it, yet playback resumes
            // at 480 and not where the fade ended.
            EXPECT_NEAR (rig.render(), (480 + 1) * 1.0e-5f, 1.0e-9f) << tc.name;
            rig.mixer.pause();
            for (int i = 0; i < 3; ++i)
                rig.render();
        }
        // In the playing case no block was rendered since play(), so the next block takes up both
        // requests and must begin at the sought frame. For 20000 that reads 0.20001; 90000 is held
        // to the last frame, 47999, which reads 0.48.
        rig.mixer.seek (tc.seekTo);
        const float first = rig.render();
        if (tc.playingWhenSeeking)
        {
            EXPECT_NEAR (first, (float) (tc.expectedStart + 1) * 1.0e-5f, 1.0e-7f) << tc.name;
        }
        else
        {
            EXPECT_EQ (first, 0.0f) << tc.name; // a seek does not start playback
            rig.mixer.play();
            EXPECT_NEAR (rig.render(), (float) (tc.expectedStart + 1) * 1.0e-5f, 1.0e-7f) << tc.name;
        }
        EXPECT_EQ (rig.mixer.seekGenerationDone.load(), rig.mixer.seekGeneration.load()) << tc.name;
    }
}

TEST (PreviewMixer, OnlyANaturalEndIsReportedAsEnded)
{
    PreviewRig rig;
    auto buffer = makeConstant (1000, 0.1f);
    rig.mixer.load (buffer.get());
    rig.mixer.play();
    rig.render();
    rig.mixer.stop();
    // 520 of the 1000 frames are left when the stop arrives. These blocks span 1920 frames, so
    // they run past that point, and still no natural end may be reported.
    for (int i = 0; i < 4; ++i)
        rig.render();
    EXPECT_FALSE (rig.mixer.takeEndedNaturally());

    rig.mixer.play();
    for (int i = 0; i < 4; ++i)
        rig.render();
    EXPECT_TRUE (rig.mixer.takeEndedNaturally());
    // Taking the report also clears it, so one end is seen once.
    EXPECT_FALSE (rig.mixer.takeEndedNaturally());
    EXPECT_EQ (buffer->activeVoices.load(), 0);
}

TEST (PreviewMixer, NewLoadCutsThePlayingBufferAndVolumeRampsIn10ms)
{
    PreviewRig rig;
    auto first = makeConstant (48000, 0.1f);
    auto second = makeConstant (48000, 0.2f);
    rig.mixer.load (first.get());
    rig.mixer.play();
    rig.render();
    rig.mixer.setVolume (0.5f);
    rig.render (480);
    // The ramp lasts 480 frames, so the last sample of this block is at the new volume: 0.1 * 0.5.
    EXPECT_NEAR (rig.work.getSample (0, 479), 0.05f, 1.0e-6f);

    rig.mixer.load (second.get());
    // A load cuts at once with no fade-out, and the old buffer's voice count drops in the same
    // block.
    EXPECT_EQ (rig.render(), 0.0f);
    EXPECT_EQ (first->activeVoices.load(), 0);
    EXPECT_FALSE (rig.mixer.playing.load());
    EXPECT_EQ (rig.mixer.loadGeneration.load(), 4);

    rig.mixer.play();
    // The volume outlives the load: 0.2 * 0.5, with no ramp from full volume.
    EXPECT_NEAR (rig.render(), 0.1f, 1.0e-6f); // starts at the current volume
    rig.mixer.load (nullptr);
    rig.render();
    EXPECT_EQ (second->activeVoices.load(), 0);
    EXPECT_EQ (rig.mixer.lengthFrames.load(), 0);
    rig.mixer.play(); // without a buffer: nothing
    EXPECT_EQ (rig.render(), 0.0f);
}

// The limit is one block plus 10 ms after the change, at any block size: the
// ramp runs once from where the gain stood when the target changed, and ends
// exactly on the target.
TEST (PreviewMixer, VolumeReachesItsTargetWithinOneBlockAnd10msAtEveryBlockSize)
{
    // The 480-frame ramp spans 7.5 blocks of 64 and 3.75 of 128, but fits within one of 512.
    // Restarted in each small block, it would only creep towards the target.
    for (const int block : { 64, 128, 512 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        PreviewRig rig;
        auto buffer = makeConstant (96000, 1.0f);
        rig.mixer.load (buffer.get());
        rig.mixer.play();
        // The buffer must already be sounding, since a start takes the current volume without a
        // ramp.
        rig.render (block);
        rig.mixer.setVolume (0.25f);

        const int limit = block + 480; // one block + 10 ms at 48 kHz
        int framesSinceChange = 0;
        int firstExact = -1;
        // Four blocks beyond the limit let a late landing show up as a frame number instead of as
        // none.
        while (framesSinceChange < limit + 4 * block)
        {
            rig.render (block);
            // The buffer is constant 1.0, so each sample is the gain itself, and 0.25 is exact in
            // a float, which allows the comparison with ==.
            for (int i = 0; i < block; ++i)
                if (firstExact < 0 && rig.work.getSample (0, i) == 0.25f)
                    firstExact = framesSinceChange + i;
            framesSinceChange += block;
        }

        ASSERT_GE (firstExact, 0) << "the gain never landed on its target";
        EXPECT_LE (firstExact, limit);
        EXPECT_EQ (rig.work.getSample (0, block - 1), 0.25f); // and stays there
    }
}
} // namespace plinova::test
