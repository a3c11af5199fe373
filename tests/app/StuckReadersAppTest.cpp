// Readers stuck in a read at the program's end (files on a share that no
// longer answers): the deck's, the preview's and a cue stream's; and the
// writers of the profile's files stuck in a write. The end waits for each
// only its bound and names it, and when the calls return after the main
// component has gone, the threads touch nothing of it.

#include "BackgroundWorkTestSupport.h"
#include "CartwallTestFixture.h"

#include "common/StuckReads.h"
#include "engine/LongAudioStreamDecodeSession.h"
#include "engine/PreviewPlayerService.h"
#include "residency/TailStreamer.h"

namespace plinova
{
namespace
{
using StuckReaders = CartwallPlayback;
} // namespace

TEST_F (StuckReaders, TheEndNamesEachReaderStuckInAReadAndTheirReadsReturnAfterItTouchingNothingFreed)
{
    test::StuckReads stuck;
    const auto deckTrack = files.file ("stuck-deck.wav");
    const auto previewed = files.file ("stuck-preview.wav");
    const auto cue = files.file ("stuck-cue.wav");
    for (const auto& file : { deckTrack, previewed, cue })
        ASSERT_TRUE (files.file ("two.wav").copyFileTo (file));

    auto& deck = main->engine().deckPlayer (0);
    deck.setEnabled (true);
    deck.openSession = [state = stuck.state()] (const juce::File& file, uint64_t token) {
        state->hold (file);
        return stream::openLongAudioStreamDecodeSession (file, token);
    };
    deck.load (deckTrack, 1);

    main->previewPlayer().cache().setOpenHook (stuck.hook());
    main->previewPlayer().load (previewed, true);

    main->tailStreamer().setReadHook (stuck.hook());
    auto* stream = main->tailStreamer().openAfterHead (cue, 48000.0, 0, -1);
    ASSERT_NE (stream, nullptr);
    stream->startAfter (4800);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return stuck.entered() == 3; }));
    TailStream::release (stream);

    // Loading another deck track and previewing another file answer at once.
    deck.load (files.file ("two.wav"), 2);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return deck.statusSnapshot().state == DeckStreamStatus::Ready; }));
    main->previewPlayer().load (files.file ("one.wav"), false);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->previewPlayer().getState() == PreviewState::Ready; }));

    juce::String said;
    main->onShutdownLeavesWorkersRunning = [&said] (const juce::String& why) { said = why; };
    logs.reset(); // it gives the logger back to the main component's
    main.reset();
    for (const auto* name : { "the deck's reader", "the preview's preload", "a cue stream" })
        EXPECT_TRUE (said.contains (name)) << name << " in: " << said;
    EXPECT_TRUE (said.endsWith (" did not stop in time")) << said;

    stuck.release();
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
}
// The writers of the profile's own files (the session file, the Set lock,
// the diagnostics log) stuck in a write, and the read of a launch package's
// type stuck in its file: the end waits for each only its bound, names it,
// and still removes the session file and releases the Set's lock.
TEST_F (StuckReaders, TheEndNamesEachWriterOfTheProfileStuckInAWriteAndStillLetsGoOfTheSessionAndTheLock)
{
    test::StuckReads stuck;
    auto& layer = main->instanceLayer();
    ASSERT_GT (layer.locks.heldLockCount(), 0);
    const auto session = layer.session.sessionFile();
    ASSERT_TRUE (session.existsAsFile());
    const auto locksFolder = layer.folders.locks;
    const auto lockFiles = [&locksFolder] { return locksFolder.findChildFiles (juce::File::findFiles, false, "*.lock").size(); };
    ASSERT_EQ (lockFiles(), layer.locks.heldLockCount());

    layer.session.setWriteHook (stuck.holdEveryFile());
    ASSERT_TRUE (layer.session.heartbeat());
    layer.locks.setRefreshHook (stuck.holdEveryFile());
    layer.locks.refreshHeartbeats();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return stuck.entered() == 2; }));
    main->mainThreadDiagnostics().setWriteHook (stuck.holdEvery());
    main->mainThreadDiagnostics().logEvent ("test.stuck", {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return stuck.entered() >= 3; }));

    const auto package = files.file ("stuck.plinovapkg");
    ASSERT_TRUE (package.replaceWithText ("held before it is read"));
    main->launchPackageTypes().setReadHook (stuck.hook());
    main->handleLaunchFile (package);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return stuck.entered() >= 4; }));

    juce::String said;
    main->onShutdownLeavesWorkersRunning = [&said] (const juce::String& why) { said = why; };
    logs.reset(); // it gives the logger back to the main component's
    main.reset();
    for (const auto* name : { "the session writer", "the Set lock refresher", "the diagnostics log's writer", "a launch package's read" })
        EXPECT_TRUE (said.contains (name)) << name << " in: " << said;
    EXPECT_FALSE (session.exists());
    EXPECT_EQ (lockFiles(), 0);

    // The writes that return take back what they wrote.
    stuck.release();
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    EXPECT_FALSE (session.exists());
    EXPECT_EQ (lockFiles(), 0);
}
} // namespace plinova
