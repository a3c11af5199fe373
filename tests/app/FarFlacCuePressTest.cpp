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
#include "engine/FlacFrameDecoder.h"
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
    Cart& farCue (int slot, const juce::String& name, int trimStartMs, int bank = 0)
    {
        const auto copy = "far-" + juce::String (bank) + "-" + juce::String (slot) + ".flac";
        EXPECT_TRUE (source().copyFileTo (files.file (copy)));
        auto& cart = addCart (bank, slot, name, copy);
        cart.trimStartMs = trimStartMs;
        return cart;
    }

    static void setOneAtATime (Cart& cart, bool single)
    {
        cart.playback.concurrencyState = SettingState::override;
        cart.playback.concurrencyOverride = single ? CartConcurrency::single : CartConcurrency::multi;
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
        EXPECT_EQ (main->statusBar().getStatusText(), main->statusMessage()) << "said in the status line at the press";
        // The status line says so over "Preparing Cue Pads..." (a Set just
        // opened, its cues still being prepared), at the press and at every
        // tick after it.
        auto& residency = main->padResidency();
        residency.noteSubmitted();
        residency.updatePreparingStatus();
        EXPECT_TRUE (residency.padsStillPreparing()) << "its pad holds nothing to start from yet";
        EXPECT_EQ (main->statusBar().getStatusText(), main->statusMessage());
        main->runTick();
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

// A kept press keeps its place among the presses: a press made while it
// waits that would have stopped its cue (its exclusive group, One at a Time)
// ends its wait, and when it starts it stops only what it would have
// stopped when it was pressed: a cue pressed before it, never one pressed
// while it waited. Each play mode, the group rules and One at a Time, with a
// WAV cue or another kept press made while it waits; a held piano pad is
// pressed and not released.
TEST_F (FarFlacCuePress, APressMadeWhileAnotherWaitsKeepsItsPlace)
{
    struct Press
    {
        bool far;   // another cue trimmed far into a file not walked: kept too
        int mode;
        bool single;
        int group;
    };
    const struct
    {
        const char* name;
        Press kept, later;
        bool before;          // a WAV cue of the kept press's group plays when it is pressed
        const char* waitEnds; // why the kept press's wait ends; null: it starts
        bool keptPlays, laterPlays;
    } cases[] = {
        { "a later press of its group ends the wait", { true, CartPlayMode::restart, false, 1 },
          { false, CartPlayMode::restart, false, 1 }, false, "exclusive-group", false, true },
        { "a later held piano press of its group ends a toggle's wait", { true, CartPlayMode::toggle, false, 2 },
          { false, CartPlayMode::piano, false, 2 }, false, "exclusive-group", false, true },
        { "a later kept press of its group ends the wait", { true, CartPlayMode::restart, false, 1 },
          { true, CartPlayMode::toggle, false, 1 }, false, "exclusive-group", false, true },
        { "a later press of another group plays beside it", { true, CartPlayMode::restart, false, 1 },
          { false, CartPlayMode::toggle, false, 2 }, true, nullptr, true, true },
        { "One at a Time: a later multi press plays on", { true, CartPlayMode::restart, true, 0 },
          { false, CartPlayMode::restart, false, 0 }, true, nullptr, true, true },
        { "One at a Time on a held piano pad: a later multi press plays on", { true, CartPlayMode::piano, true, 0 },
          { false, CartPlayMode::toggle, false, 0 }, true, nullptr, true, true },
        { "One at a Time: a later kept multi press plays on", { true, CartPlayMode::toggle, true, 0 },
          { true, CartPlayMode::restart, false, 0 }, false, nullptr, true, true },
        { "a later One at a Time press ends the wait", { true, CartPlayMode::restart, false, 0 },
          { false, CartPlayMode::restart, true, 0 }, false, "one-at-a-time", false, true },
        { "a later kept One at a Time press ends a held piano's wait", { true, CartPlayMode::piano, false, 0 },
          { true, CartPlayMode::restart, true, 0 }, false, "one-at-a-time", false, true },
    };
    int pads = 0;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        if (pads % 24 > 21) // three pads to a case, all in one Bank
            pads += 24 - pads % 24;
        const int bank = pads / 24;
        const auto place = [&] { return pads++ % 24; };
        const auto make = [&] (const Press& p, const juce::String& name) -> Cart&
        {
            const int slot = place();
            auto& cart = p.far ? farCue (slot, name, 5 * 60 * 1000, bank) : addCart (bank, slot, name);
            setPlayMode (cart, p.mode);
            setOneAtATime (cart, p.single);
            cart.exclGroup = p.group;
            return cart;
        };
        // A press, released at once but on a piano pad.
        const auto press = [&] (const Cart& cart, const Press& p)
        {
            main->triggerSlot (bank, cart.slot);
            if (p.mode != CartPlayMode::piano)
                main->releaseSlot (bank, cart.slot);
        };

        Cart* before = nullptr;
        if (tc.before)
        {
            before = &addCart (bank, place(), "Before");
            before->exclGroup = tc.kept.group;
            press (*before, {});
            renderInStep (4);
            ASSERT_TRUE (playing (*before));
        }
        auto& kept = make (tc.kept, "Kept");
        press (kept, tc.kept);
        ASSERT_TRUE (main->isPressPending (kept.id)) << logs->lines().joinIntoString ("\n");
        auto& later = make (tc.later, "Later");
        press (later, tc.later);
        EXPECT_EQ (main->isPressPending (kept.id), tc.waitEnds == nullptr);
        EXPECT_EQ (main->isPressPending (later.id), tc.later.far);
        renderInStep (4);
        if (before != nullptr)
            EXPECT_TRUE (playing (*before)) << "it plays on while the kept press waits";

        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (kept.id) && ! main->isPressPending (later.id); }))
            << logs->lines().joinIntoString ("\n");
        renderInStep (8);
        EXPECT_EQ (playing (kept), tc.keptPlays);
        EXPECT_EQ (playing (later), tc.laterPlays);
        if (before != nullptr)
            EXPECT_FALSE (playing (*before)) << "pressed before the kept press: it gives way when that starts";
        const auto keptId = juce::String (kept.id);
        EXPECT_EQ (logs->linesStartingWith ("[trigger] start read cartId=" + keptId).size(), tc.waitEnds == nullptr ? 1u : 0u);
        if (tc.waitEnds != nullptr)
            EXPECT_EQ (logs->linesStartingWith ("[trigger] start cancelled reason=" + juce::String (tc.waitEnds) + " cartId=" + keptId).size(), 1u)
                << logs->lines().joinIntoString ("\n");
        EXPECT_NE (padTag (kept), PadResidency::tagFailed);

        // The next case starts from silence, with no read or walk under way.
        for (const auto* cart : { &kept, &later })
            if (tc.kept.mode == CartPlayMode::piano || tc.later.mode == CartPlayMode::piano)
                main->releaseSlot (bank, cart->slot);
        stopAndPlayOut (kept);
        stopAndPlayOut (later);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->pendingPressReader().isIdle(); }));
    }
}

// A press whose start lies beyond the reach of the message thread is kept
// without the message thread decoding the file for it: it costs no more
// there than a press at the file's start.
TEST_F (FarFlacCuePress, AKeptPressDecodesNothingOnTheMessageThread)
{
    auto& atTheStart = farCue (0, "Start", 0);
    auto& fortyIn = farCue (1, "Forty", 40 * 60 * 1000);
    const auto decodedByClick = [&] (int slot)
    {
        const auto before = FlacFrameDecoder::samplesWrittenOnThisThread();
        click (0, slot);
        return FlacFrameDecoder::samplesWrittenOnThisThread() - before;
    };
    const auto startDecoded = decodedByClick (0);
    EXPECT_FALSE (main->isPressPending (atTheStart.id));
    EXPECT_GT (startDecoded, 0) << "its head";
    const auto farDecoded = decodedByClick (1);
    EXPECT_TRUE (main->isPressPending (fortyIn.id));
    EXPECT_LE (farDecoded, startDecoded);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (fortyIn.id); }));
    renderInStep (4);
    EXPECT_TRUE (playing (atTheStart));
    EXPECT_TRUE (playing (fortyIn));
    stopAndPlayOut (atTheStart);
    stopAndPlayOut (fortyIn);
}

// An MP3 file whose first frame lies past the bytes the message thread
// looks through (4 MiB that are no tag) is kept as a far FLAC cue is: its
// start is read on a thread of its own, and it plays; its pad is not failed.
TEST_F (FarFlacCuePress, AnMp3WhoseFirstFrameLiesFarInIsKeptAndPlays)
{
    const auto tone = files.file ("tone.mp3");
    ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=10", "-ac", "2",
                                    "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                                    tone.getFullPathName() }));
    juce::MemoryBlock bytes ((size_t) 5 << 20, true);
    juce::MemoryBlock toneBytes;
    ASSERT_TRUE (tone.loadFileAsData (toneBytes));
    bytes.append (toneBytes.getData(), toneBytes.getSize());
    ASSERT_TRUE (files.file ("junk-first.mp3").replaceWithData (bytes.getData(), bytes.getSize()));
    auto& cart = addCart (0, 0, "Junk first", "junk-first.mp3");

    pressAndSeeItWait (cart, 0);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (cart.id); }));
    EXPECT_EQ (main->statusMessage(), "\"Junk first\" started.");
    renderInStep (kWatchedSeconds * kRate / kBlock);
    // At once: the file's own lead (the encoder's delay, some 1,600 frames
    // an MP3 without an information frame does not say to leave out) is the
    // silence before it; then it goes on past its head without a gap.
    const auto h = heard (kWatchedSeconds);
    EXPECT_GE (h.firstBlock, 0);
    EXPECT_LE (h.firstBlock, 8) << "blocks from the press to the first sound";
    EXPECT_TRUE (h.silentBlocks.empty()) << "silent blocks: " << blocksText (h.silentBlocks);
    EXPECT_TRUE (playing (cart));
    EXPECT_NEAR (pitchAt (1.0), 500.0, 4.0);
    EXPECT_NE (padTag (cart), PadResidency::tagFailed);
    stopAndPlayOut (cart);
}

// The file changed while the start was read: it is not started from what was
// read, nor failed; the status line says so.
TEST_F (FarFlacCuePress, AFileChangedWhileItsStartIsReadIsNotStarted)
{
    auto& cart = farCue (0, "Changing", 5 * 60 * 1000);
    {
        test::HeldFlacWalks walks;
        pressAndSeeItWait (cart, 0);
        ASSERT_TRUE (test::pollUntil ([&] { return walks.held() >= 1; }));
        ASSERT_TRUE (juce::File (cart.filePath).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    }
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isPressPending (cart.id); }));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] start dropped reason=file-changed cartId=" + juce::String (cart.id)).size(), 1u)
        << logs->lines().joinIntoString ("\n");
    EXPECT_EQ (main->statusMessage(), "\"Changing\" did not start: its file changed while it was starting. Press it again.");
    EXPECT_NE (padTag (cart), PadResidency::tagFailed);
    render (4);
    EXPECT_FALSE (playing (cart));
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
