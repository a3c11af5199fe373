// A press on a cue too long to hold whole in the whole program: a cue of the
// Media Library waits for its stream and plays on from its head and the
// stream; one the planner does not hold is refused with the reason.

#include "CartwallTestFixture.h"

#include "common/MediaLibraryTestSupport.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "residency/PlannerRuntime.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plinova
{
namespace
{
constexpr int kCueSeconds = 10;

class LongCuePress : public CartwallPlayback
{
protected:
    void SetUp() override
    {
        CartwallPlayback::SetUp();
        // Three seconds of stereo audio at the device rate: the cue is longer.
        limit = std::make_unique<test::ScopedWholeDecodeLimit> (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, 48000.0));
        ASSERT_TRUE (test::writeWav (files.file ("long.wav"), test::makeSine (2, 48000 * kCueSeconds, 48000.0, 440.0, 0.05f), 48000.0, 16));
    }

    void TearDown() override
    {
        CartwallPlayback::TearDown();
        limit.reset();
    }

    // Renders the device in steps, giving the stream's reader time to keep
    // up, until `frames` more frames were played.
    void renderFrames (int frames)
    {
        const int until = framesSoFar() + frames;
        while (framesSoFar() < until)
        {
            render (8);
            test::runMessageLoopUntil ([] { return false; }, 2);
        }
    }

    std::unique_ptr<test::ScopedWholeDecodeLimit> limit;
};

TEST_F (LongCuePress, ACueOutsideTheLibraryIsRefusedWithTheReason)
{
    auto& cart = addCart (0, 0, "Long Bed", "long.wav");
    click (0, 0);
    render (8);
    EXPECT_FALSE (playing (cart));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] refused cartId=" + juce::String (cart.id) + " reason=too-long-to-hold").size(), 1)
        << logs->lines().joinIntoString ("\n");
    EXPECT_TRUE (main->statusMessage().startsWith ("\"Long Bed\" cannot play: it is too long to hold in memory (0:10 of audio"))
        << main->statusMessage();
    EXPECT_EQ (main->sampleCache().stats().fullBytes, 0u);
    EXPECT_EQ (main->padResidency().cueUsage().records().count (cart.id), 0u);
}

TEST_F (LongCuePress, ACueOfTheLibraryWaitsForItsStreamAndPlaysWhole)
{
    const auto file = files.file ("long.wav");
    MediaAsset asset;
    asset.id = "a1";
    asset.title = "Long Bed";
    asset.original_filename = "long.wav";
    asset.duration_ms = kCueSeconds * 1000;
    asset.sample_rate = 48000;
    asset.channels = 2;
    ASSERT_TRUE (test::insertLibraryAsset (main->mediaLibrary(), asset, { test::libraryVariant ("original_copy", file.getFullPathName()) }));
    ASSERT_TRUE (main->mediaLibrary().getDatabase().exec (
        "INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs, auto_trim_start, "
        "auto_trim_end, seek_safe, meta_version, updated_at) VALUES ('asset:a1', 1, 'a1', "
        + juce::String (48000 * kCueSeconds) + ", 48000.0, 2, -14.0, 0, 0, 1, 2, '2025-01-15T12:00:00Z');"));
    // The planner's host, built before the device ran, is rebuilt at its
    // rate by the tick; the rebuild waits for the audio thread, played here
    // by a thread of the test's.
    main->ensureReadinessFeed();
    ASSERT_NE (main->plannerRuntime(), nullptr);
    {
        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            while (! stop.load())
            {
                device().renderBlocks (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
        const bool rebuilt = test::runMessageLoopUntil ([&] { return ! main->plannerRuntime()->isHostRateStale(); });
        stop = true;
        audio.join();
        ASSERT_TRUE (rebuilt);
    }

    auto& cart = addCart (0, 0, "Long Bed", "long.wav");
    cart.mediaAssetId = "a1";
    main->feedPlannerAssignedCart (cart, 0, 0);
    ASSERT_NE (main->plannerRuntime(), nullptr);
    ASSERT_TRUE (main->plannerRuntime()->startPlanner());

    // Pressed before the planner has planned the Bank: the press waits, and
    // after three seconds the operator is told why nothing plays yet.
    click (0, 0);
    render (8);
    EXPECT_FALSE (playing (cart));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] waiting for the stream cartId=" + juce::String (cart.id) + " reason=too-long-to-hold")
                   .size(),
               1)
        << logs->lines().joinIntoString ("\n");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessage().startsWith ("\"Long Bed\" is too long to hold in memory"); }))
        << main->statusMessage() << "\n" << logs->lines().joinIntoString ("\n");
    click (0, 0); // a second press is the same press
    EXPECT_EQ (logs->linesStartingWith ("[trigger] still waiting for the stream cartId=" + juce::String (cart.id)).size(), 1);

    // The planner plans the Bank: the cue starts from its head and goes on
    // from its stream.
    main->resyncPlannerTopology();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (1); return playing (cart); }));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] stream ready cartId=" + juce::String (cart.id)).size(), 1);
    EXPECT_EQ (main->sampleCache().stats().fullBytes, 0u);

    // Past the three seconds of its head the cue still sounds, up to its end
    // (the capture starts again here, to hold the whole cue).
    type->getCapture (deviceName)->clear();
    const int startedAt = framesSoFar();
    renderFrames (48000 * (kCueSeconds - 1));
    for (const int second : { 1, 4, 6, 8 })
        EXPECT_GT (rms (0, startedAt + second * 48000, 4800), 0.02f) << second << " s into the cue";
    renderFrames (48000 * 2);
    EXPECT_FALSE (playing (cart));
}
} // namespace
} // namespace plinova
