// A press on a FLAC cue trimmed to start minutes into its file, the file not
// walked yet (a Set just opened, a file just put on its pad), in the whole
// program on the clocked virtual device. A press may not read that far into
// the file on the message thread, so it is kept: the status line says the
// cue is starting, and the cue starts the moment its start is read, from
// there, and goes on past its head; the pad is never marked failed for it.
// What would stop the cue ends the wait instead; a file that cannot be read
// still fails its pad, saying why.
//
// The file: 45 minutes at 44.1 kHz, each channel a tone that changes at 5:00
// and at 40:00, so the pitch heard tells where in the file the cue plays.

#include "LongCuePressFixture.h"

#include "common/AudioFixtures.h"
#include "engine/FlacTestFiles.h"

#include <functional>

namespace plinova
{
namespace
{
// Left-channel tones: before 5:00, from 5:00, from 40:00.
constexpr double kToneBefore = 250.0, kToneFromFive = 500.0, kToneFromForty = 1000.0;

class FarFlacCuePress : public LongCuePress
{
protected:
    static void SetUpTestSuite()
    {
        if (! test::ffmpegAvailable())
            return;
        folder = new test::TempFolder();
        // Each segment's left and right tones (the right a fifth above), merged
        // and put one after the other: one stereo stream.
        juce::String graph;
        const struct
        {
            double hz;
            int seconds;
        } segments[] = { { kToneBefore, 300 }, { kToneFromFive, 2100 }, { kToneFromForty, 300 } };
        for (int i = 0; i < 3; ++i)
            graph << "sine=f=" << segments[i].hz << ":r=44100:d=" << segments[i].seconds << "[l" << i << "];"
                  << "sine=f=" << segments[i].hz * 1.5 << ":r=44100:d=" << segments[i].seconds << "[r" << i << "];"
                  << "[l" << i << "][r" << i << "]amerge=inputs=2[s" << i << "];";
        graph << "[s0][s1][s2]concat=n=3:v=0:a=1";
        if (! test::runFfmpeg ({ "-f", "lavfi", "-i", graph, "-c:a", "flac", source().getFullPathName() }))
            source().deleteFile();
    }

    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    static juce::File source() { return folder->file ("far.flac"); }

    void SetUp() override
    {
        if (folder == nullptr || ! source().existsAsFile())
            GTEST_SKIP() << "ffmpeg could not make the FLAC file";
        LongCuePress::SetUp();
        // The whole decodes the presses ask for wait: the cue plays from its
        // head and the stream of its file (a 45-minute buffer is not needed).
        holdFullDecodes();
    }

    // A pad with a copy of the file of its own: a file not walked yet.
    Cart& farCue (int slot, const juce::String& name, int trimStartMs)
    {
        const auto copy = "far-" + juce::String (slot) + ".flac";
        EXPECT_TRUE (source().copyFileTo (files.file (copy)));
        auto& cart = addCart (0, slot, name, copy);
        cart.trimStartMs = trimStartMs;
        return cart;
    }

    int padTag (const Cart& cart) { return main->padResidency().padReadinessTag (cart.id); }

    // Stop cue pads, and the device plays the cue's fade out.
    void stopAndPlayOut (const Cart& cart)
    {
        main->stopAllCuePads();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            render (1);
            return ! playing (cart);
        }));
    }

    // The pitch of the left channel over [fromSeconds, fromSeconds + 0.5) of
    // the capture, by its zero crossings.
    double pitchAt (double fromSeconds)
    {
        const auto captured = type->getCapture (deviceName)->read();
        const int start = (int) (fromSeconds * kRate), length = kRate / 2;
        if (start + length > captured.getNumSamples())
            return 0.0;
        const auto* x = captured.getReadPointer (0);
        int crossings = 0;
        for (int i = start + 1; i < start + length; ++i)
            if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
                ++crossings;
        return crossings / 2.0 / 0.5;
    }

    // Presses the pad with nothing rendered since the capture was cleared:
    // the press returns at once, keeping the cue waiting for its start.
    void pressAndSeeItWait (const Cart& cart, int slot)
    {
        type->getCapture (deviceName)->clear();
        click (0, slot);
        ASSERT_TRUE (main->isPressPending (cart.id)) << logs->lines().joinIntoString ("\n");
        EXPECT_FALSE (playing (cart));
        EXPECT_TRUE (main->statusMessage().startsWith ("\"" + cart.name + "\" is starting: its audio at ")) << main->statusMessage();
        EXPECT_EQ (padTag (cart), PadResidency::tagLoading);
        // The status line says so over "Preparing Cue Pads..." (a Set just
        // opened, its cues still being prepared).
        auto& residency = main->padResidency();
        residency.noteSubmitted();
        residency.updatePreparingStatus();
        EXPECT_EQ (main->statusBar().getStatusText(), main->statusMessage());
        residency.noteCompleted();
        residency.updatePreparingStatus();
    }

    // Ends the work a wait started (the read, and the walk it started, which
    // goes on to the file's end), then plays a second: nothing sounds.
    void expectNothingStarts (const Cart& cart)
    {
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->pendingPressReader().isIdle(); }));
        ASSERT_TRUE (test::runPendingMessages());
        type->getCapture (deviceName)->clear();
        render (kRate / kBlock);
        EXPECT_FALSE (playing (cart));
        EXPECT_LT (rms (0, 0, kRate), 0.001f);
        EXPECT_NE (padTag (cart), PadResidency::tagFailed);
        EXPECT_FALSE (main->isPressPending (cart.id));
    }

    static test::TempFolder* folder;
};
test::TempFolder* FarFlacCuePress::folder = nullptr;

TEST_F (FarFlacCuePress, ACueTrimmedFiveOrFortyMinutesInStartsFromThereOnceItsStartIsRead)
{
    const struct
    {
        int trimStartMs;
        double tone;
    } cases[] = { { 5 * 60 * 1000, kToneFromFive }, { 40 * 60 * 1000, kToneFromForty } };
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& tc = cases[slot];
        SCOPED_TRACE ("trim start " + std::to_string (tc.trimStartMs / 60000) + " minutes");
        auto& cart = farCue (slot, "Bed " + juce::String (slot), tc.trimStartMs);

        pressAndSeeItWait (cart, slot);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (cart.id); }));
        EXPECT_EQ (main->statusMessage(), "\"" + cart.name + "\" started.");
        EXPECT_EQ (logs->linesStartingWith ("[trigger] start read cartId=" + juce::String (cart.id)).size(), 1u);
        EXPECT_EQ (logs->linesStartingWith ("[trigger] no audio").size(), 0u) << logs->lines().joinIntoString ("\n");

        // It sounds in the first block the device plays after it started,
        // from its trim start, and goes on past its head (two seconds) from
        // the stream of its file.
        renderInStep (kWatchedSeconds * kRate / kBlock);
        expectHeardAtOnceAndWithoutAGap (cart);
        EXPECT_NEAR (pitchAt (0.05), tc.tone, 4.0);
        EXPECT_NEAR (pitchAt (4.0), tc.tone, 4.0);
        EXPECT_EQ (padTag (cart), PadResidency::tagHead);

        // A second press, later: the walk the first one waited for serves it
        // (its head let go, so that the press reads its start itself).
        stopAndPlayOut (cart);
        main->sampleCache().evictHead (cart.id);
        type->getCapture (deviceName)->clear();
        click (0, slot);
        EXPECT_FALSE (main->isPressPending (cart.id)) << "a press on a walked file reads its start itself";
        renderInStep (kRate / kBlock);
        const auto again = heard (1);
        EXPECT_EQ (again.firstBlock, 0);
        EXPECT_TRUE (again.silentBlocks.empty()) << blocksText (again.silentBlocks);
        EXPECT_NEAR (pitchAt (0.05), tc.tone, 4.0);
        EXPECT_NE (padTag (cart), PadResidency::tagFailed);
        stopAndPlayOut (cart);
    }
}

// What would stop the cue while it plays ends its wait for its start: it
// never starts later, its pad is not failed, and the status line says so.
TEST_F (FarFlacCuePress, WhatWouldStopTheCueEndsItsWait)
{
    const struct
    {
        const char* name;
        int playMode;
        std::function<void (Cart&, int)> act;
        const char* logged; // the log line, up to the cart id
        const char* status; // what the status line then says, after the name
    } cases[] = {
        { "toggle_pressed_again", CartPlayMode::toggle, [this] (Cart&, int slot) { click (0, slot); },
          "[trigger] start cancelled reason=stopped", " did not start: it was stopped while it was starting." },
        { "stop_cue_pads", CartPlayMode::restart, [this] (Cart&, int) { main->stopAllCuePads(); },
          "[trigger] start cancelled reason=stopped", " did not start: it was stopped while it was starting." },
        { "panic", CartPlayMode::restart, [this] (Cart&, int) { main->panic(); }, "[trigger] start cancelled reason=panic",
          " did not start: it was stopped while it was starting." },
        { "pad_stopped", CartPlayMode::restart, [this] (Cart&, int slot) { main->cartwall().panels().front()->onStopPad (0, slot); },
          "[trigger] start cancelled reason=stopped", " did not start: it was stopped while it was starting." },
        { "trim_edited", CartPlayMode::restart, [] (Cart& cart, int) { cart.trimStartMs += 1000; },
          "[trigger] start dropped reason=cart-changed", " did not start: its pad changed while it was starting. Press it again." },
    };
    int slot = 0;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto& cart = farCue (slot, juce::String ("Cue ") + tc.name, 5 * 60 * 1000);
        setPlayMode (cart, tc.playMode);
        pressAndSeeItWait (cart, slot);
        tc.act (cart, slot);
        expectNothingStarts (cart);
        EXPECT_EQ (logs->linesStartingWith (juce::String (tc.logged) + " cartId=" + juce::String (cart.id)).size(), 1u)
            << logs->lines().joinIntoString ("\n");
        EXPECT_EQ (main->statusMessage(), "\"" + cart.name + "\"" + tc.status);
        EXPECT_EQ (logs->linesStartingWith ("[trigger] start read cartId=" + juce::String (cart.id)).size(), 0u);
        ++slot;
    }

    // A piano pad plays while it is held: a click (press and release) ends
    // its wait at the release.
    auto& piano = farCue (slot, "Piano", 5 * 60 * 1000);
    setPlayMode (piano, CartPlayMode::piano);
    click (0, slot);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] start cancelled reason=released cartId=" + juce::String (piano.id)).size(), 1u);
    expectNothingStarts (piano);

    // Another pad started One at a Time ends it.
    auto& waiting = farCue (++slot, "Waiting", 5 * 60 * 1000);
    pressAndSeeItWait (waiting, slot);
    auto& single = addCart (0, ++slot, "Single");
    single.playback.concurrencyState = SettingState::override;
    single.playback.concurrencyOverride = CartConcurrency::single;
    click (0, slot);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] start cancelled reason=one-at-a-time cartId=" + juce::String (waiting.id)).size(), 1u);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->pendingPressReader().isIdle(); }));
    ASSERT_TRUE (test::runPendingMessages());
    render (4);
    EXPECT_FALSE (playing (waiting));
    EXPECT_TRUE (playing (single));
    EXPECT_NE (padTag (waiting), PadResidency::tagFailed);

    // A restart pad pressed again while it waits goes on waiting, once.
    auto& restart = farCue (++slot, "Restart", 5 * 60 * 1000);
    pressAndSeeItWait (restart, slot);
    click (0, slot);
    EXPECT_TRUE (main->isPressPending (restart.id));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (restart.id); }));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] start read cartId=" + juce::String (restart.id)).size(), 1u);
    render (4);
    EXPECT_TRUE (playing (restart));
}

TEST_F (FarFlacCuePress, ASetSwitchEndsTheWait)
{
    auto& cart = farCue (0, "Bed", 40 * 60 * 1000);
    pressAndSeeItWait (cart, 0);
    const auto id = cart.id;
    ASSERT_TRUE (openNewUntitledSet());
    EXPECT_EQ (main->pendingPressCount(), 0u);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] start cancelled reason=set-switch cartId=" + juce::String (id)).size(), 1u);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->pendingPressReader().isIdle(); }));
    ASSERT_TRUE (test::runPendingMessages());
    render (kRate / kBlock);
    EXPECT_EQ (main->engine().core().activeVoiceCount.load(), 0);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] start read").size(), 0u);
}

// A file that cannot be read fails its pad, saying why: at once where its
// start cannot be read at all, and once it is found out where the file is
// gone by the time its start is read.
TEST_F (FarFlacCuePress, AFileThatCannotBeReadFailsItsPad)
{
    ASSERT_TRUE (files.file ("junk.flac").replaceWithText ("fLaC and then nothing a decoder takes"));
    auto& junk = addCart (0, 0, "Junk", "junk.flac");
    junk.trimStartMs = 5 * 60 * 1000;
    click (0, 0);
    EXPECT_FALSE (main->isPressPending (junk.id));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] no audio cartId=" + juce::String (junk.id) + " reason=unreadable").size(), 1u);
    EXPECT_EQ (padTag (junk), PadResidency::tagFailed);

    auto& gone = farCue (1, "Gone", 40 * 60 * 1000);
    {
        test::HeldFlacWalks walks; // the walk of the file waits where it begins
        pressAndSeeItWait (gone, 1);
        ASSERT_TRUE (test::pollUntil ([&] { return walks.held() >= 1; }));
        ASSERT_TRUE (juce::File (gone.filePath).deleteFile());
    }
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (gone.id); }));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] no audio cartId=" + juce::String (gone.id) + " reason=missing").size(), 1u)
        << logs->lines().joinIntoString ("\n");
    EXPECT_TRUE (main->statusMessage().startsWith ("\"Gone\" cannot play: file not found: ")) << main->statusMessage();
    EXPECT_EQ (padTag (gone), PadResidency::tagFailed);
    render (4);
    EXPECT_FALSE (playing (gone));
}
} // namespace
} // namespace plinova
