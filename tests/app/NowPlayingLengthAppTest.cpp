// The toolbar's now-playing display of a long cue pressed before its length
// is known (a FLAC file whose walk has not ended: a start just made), in the
// whole program on the clocked virtual device: it shows the length as not
// known, never as nothing, then the cue's length from the moment it is known,
// and keeps it once the whole decode has taken the cue over.

#include "LongCuePressFixture.h"
#include "StartupNoticeTestSupport.h"

#include "common/AudioFixtures.h"
#include "engine/FlacTestFiles.h"
#include "ui/NowPlayingComponent.h"

namespace plinova
{
namespace
{
using NowPlayingLength = LongCuePress;

TEST_F (NowPlayingLength, ALongFlacPressedBeforeItsLengthIsKnownShowsItOnceKnownAndAfterTheHandOver)
{
    constexpr int seconds = 40;
    const auto file = files.file ("long.flac");
    ASSERT_TRUE (test::writeFlac (file, test::makeSine (2, seconds * kRate, kRate, 400.0, 0.1f), kRate));
    auto& cart = addCart (0, 0, "Long Bed", "long.flac");
    const auto& shown = main->toolbar().nowPlaying;

    // Its walk held where it first tells how far it came (about 11 s in):
    // the length is not known. Its head, read no further than the hot-start
    // threshold (5 s here), is read from that walk; its whole decode waits.
    auto policy = main->hotStart().policy();
    policy.thresholdSeconds = 5;
    main->hotStart().setPolicy (policy);
    holdFullDecodes();
    test::HeldFlacWalks walks (test::HeldFlacWalks::HoldAt::firstProgress);
    main->refreshPadButtons();
    main->schedulePreloads();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return walks.held() >= 1 && main->sampleCache().findHead (cart.id) != nullptr; }))
        << logs->lines().joinIntoString ("\n");
    ASSERT_LT (main->padResidency().probedSeconds (cart.id, cart.filePath), 0.0);

    pressAndWatch ([&] { click (0, 0); });
    expectHeardAtOnceAndWithoutAGap (cart);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return shown.playing && shown.title == "Long Bed"; }));
    EXPECT_LT (shown.lengthSeconds, 0.0);
    EXPECT_GT (shown.elapsedSeconds, 0.0);
    EXPECT_TRUE (nowPlayingTimeText (shown.elapsedSeconds, shown.lengthSeconds, shown.remainingSeconds).endsWith (" / --:-- / --:--"));
    EXPECT_EQ (main->findPadButton (0, 0)->timeText(), "--:--");
    test::writeScreenshot (main->toolbar(), "now-playing-length-not-known.png");

    // The walk ends: the length shows, and the time left counts down from it.
    walks.release();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return shown.lengthSeconds > 0.0; }));
    EXPECT_NEAR (shown.lengthSeconds, seconds, 0.001);
    EXPECT_NEAR (shown.remainingSeconds, seconds - shown.elapsedSeconds, 0.05);
    test::writeScreenshot (main->toolbar(), "now-playing-length-known.png");
    // The pad counts down with it.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->findPadButton (0, 0)->timeText().startsWith ("0:3"); }))
        << main->findPadButton (0, 0)->timeText();

    // The whole decode takes the cue over: the length stays.
    letTheFullBufferCome (cart);
    renderInStep (kRate / kBlock);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return shown.elapsedSeconds > kWatchedSeconds + 1.0; }));
    EXPECT_TRUE (playing (cart));
    EXPECT_NEAR (shown.lengthSeconds, seconds, 0.001);
    EXPECT_NEAR (shown.remainingSeconds, seconds - shown.elapsedSeconds, 0.05);
}
} // namespace
} // namespace plinova
