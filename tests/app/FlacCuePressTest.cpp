// Pads given a long FLAC file in the whole program, pressed while another
// walk of the file (a duration probe's) is half done: each cue sounds at
// once, and the whole decode that takes it over has every frame of the file,
// not the frames the walk had come to.

#include "CartwallTestFixture.h"

#include "common/ProbeWalkThread.h"
#include "engine/FlacTestFiles.h"
#include "engine/FlacWalkCache.h"
#include "platform/OpenedFileInputStream.h"
#include "residency/TailStreamer.h"

#include <vector>

namespace plinova
{
namespace
{
class FlacCuePress : public CartwallPlayback
{
protected:
    // One block, once every stream in use holds it: the clocked device plays
    // no faster than the streams are filled, however slow the machine.
    void renderInStep (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->tailStreamer().isCaughtUp (blockFrames, {}); }));
            render (1);
        }
    }
};

// Ten minutes of pink noise from ffmpeg's FLAC encoder on four pads, pressed
// while the probe's walk of the file is held where it first told how far it
// came (49 s in): each pad sounds from its press, and its full buffer has all
// 28,800,000 frames.
TEST_F (FlacCuePress, PadsPressedBesideAWalkHalfDoneGetEveryFrame)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    const auto f = files.file ("pink.flac");
    ASSERT_TRUE (test::writeTenMinutesOfPinkNoiseFlac (f));
    constexpr int64_t frames = 28800000;

    test::HeldFlacWalks held (test::HeldFlacWalks::HoldAt::firstProgress);
    test::ProbeWalkThread probe (f);
    ASSERT_TRUE (probe.startThread());
    ASSERT_TRUE (test::pollUntil ([&] { return held.held() >= 1; }));
    const auto soFar = FlacWalkCache::instance().soFar (OpenedFileInputStream (f).file().identity());
    ASSERT_NE (soFar, nullptr);
    ASSERT_LT (soFar->framesTaken(), frames / 2);

    std::vector<Cart*> carts;
    for (int slot = 0; slot < 4; ++slot)
        carts.push_back (&addCart (0, slot, "Pink " + juce::String (slot), "pink.flac"));
    type->getCapture (deviceName)->clear();
    for (int slot = 0; slot < 4; ++slot)
        click (0, slot);
    renderInStep (16);
    for (auto* cart : carts)
        EXPECT_TRUE (playing (*cart)) << logs->lines().joinIntoString ("\n");
    EXPECT_GT (rms (0, 0, 16 * blockFrames), 0.0f);

    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        for (auto* cart : carts)
            if (main->sampleCache().findFull (cart->id) == nullptr)
                return false;
        return true;
    })) << logs->lines().joinIntoString ("\n");
    for (auto* cart : carts)
    {
        const auto* full = main->sampleCache().findFull (cart->id);
        ASSERT_NE (full, nullptr);
        EXPECT_EQ (full->audio.getNumSamples(), frames) << cart->name;
        EXPECT_DOUBLE_EQ (full->lengthSeconds, 600.0) << cart->name;
    }
    EXPECT_TRUE (logs->linesStartingWith ("[decode] header announces more audio than the file holds").isEmpty())
        << logs->linesStartingWith ("[decode]").joinIntoString ("\n");

    held.release();
    ASSERT_TRUE (probe.waitForThreadToExit (test::stateWaitMs));
    EXPECT_DOUBLE_EQ (probe.seconds.load(), 600.0);
    renderInStep (16);
    for (auto* cart : carts)
        EXPECT_TRUE (playing (*cart));
}
} // namespace
} // namespace plinova
