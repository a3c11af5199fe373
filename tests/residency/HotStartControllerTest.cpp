// Hot-start head results, hand-off registration and the reasons a hand-off
// is dropped, with a fake engine.

#include "ResidencyTestRig.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// Marks a test buffer as a head whose headFrames equals its whole length. The default of 960 is
// the frames=960 the installed case expects in its log line.
std::unique_ptr<SampleBuffer> makeHead (const juce::File& file, int frames = 960)
{
    auto head = makeTestBuffer (frames, file);
    head->isHead = true;
    head->headFrames = frames;
    return head;
}
} // namespace

TEST (HotStartController, HeadResultsAreInstalledOrDroppedWithTheirReason)
{
    // Each value names one thing changed after a matching result is built; none changes nothing
    // and is the only case that installs a head.
    enum Change { none, oldGeneration, fileReplaced, cartRemoved, trimEdited, skipped, failed, disabled, otherRate };
    struct Case
    {
        Change change;
        // {path} is filled in too, with the full path, where {file} becomes the bare file name.
        const char* expected; // {id} and {file} are filled in
        bool installed;
        // Whether the result adds to completedCount(). A dropped result still counts as finished
        // work, except one of an older generation, which must leave the current count at 0.
        bool counted;
    };
    const Case cases[] = {
        { none, "[hotstart] head installed cartId={id} frames=960 path={path}", true, true },
        { oldGeneration, "[hotstart] head result dropped reason=stale-generation cartId={id} path={file}", false, false },
        { fileReplaced, "[hotstart] head result dropped reason=cart-reassigned cartId={id} path={file}", false, true },
        { cartRemoved, "[hotstart] head result dropped reason=cart-reassigned cartId={id} path={file}", false, true },
        { trimEdited, "[hotstart] head result dropped reason=stale-trim cartId={id} resultTrimStartMs=0 liveTrimStartMs=1500", false, true },
        { skipped, "[hotstart] head result dropped reason=skipped-below-threshold cartId={id} path={file}", false, true },
        { failed, "[hotstart] head result dropped reason=decode-failed cartId={id} path={file}", false, true },
        { disabled, "[hotstart] head result dropped reason=flag-disabled cartId={id}", false, true },
        { otherRate, "[hotstart] head result dropped reason=rate-mismatch cartId={id} path={file}", false, true },
    };

    for (const auto& tc : cases)
    {
        ResidencyRig rig;
        auto& cart = rig.addCart (0, 0);
        // The id and the file are copied before the switch: cartRemoved takes the cart out of the
        // model, so nothing after the switch may read through the reference.
        const auto id = cart.id;
        const juce::File file (cart.filePath);

        // The result agrees with the live cart in file, trims (0 and -1) and generation, so
        // whichever case is applied below is the only reason for a drop.
        PreloadWorker::Result r;
        r.cartId = id;
        r.file = file;
        r.kind = preloadJobHead;
        r.generation = rig.queue.gen;
        r.trimStartMs = 0;
        r.trimEndMs = -1;
        r.buffer = makeHead (file);

        switch (tc.change)
        {
            case oldGeneration: r.generation = rig.queue.gen - 1; break;
            // The result keeps the old file while the cart now names another. A removed cart is
            // reported with the same reason, cart-reassigned.
            case fileReplaced: cart.filePath = rig.folder.getChildFile ("replaced.wav").getFullPathName(); break;
            case cartRemoved: rig.model.removeCart (0, 0); break;
            // Only the live cart moves: the result still says 0, and the log line must show both
            // values, 0 against 1500.
            case trimEdited: cart.trimStartMs = 1500; break;
            // A skipped head and a failed one both come without a buffer; skippedBelowThreshold
            // alone tells them apart.
            case skipped: r.buffer.reset(); r.skippedBelowThreshold = true; break;
            case failed: r.buffer.reset(); break;
            // The leading false turns hot start off while the result is already on its way, so a
            // finished head must still be refused.
            case disabled: rig.hotStart.setPolicy ({ false, 30, 2000, 15 }); break;
            case otherRate: r.buffer->sampleRate = 44100.0; break;
            case none: break;
        }

        rig.hotStart.handleHeadDecodeResult (std::move (r));
        const auto expected = juce::String (tc.expected)
                                  .replace ("{id}", juce::String (id))
                                  .replace ("{path}", file.getFullPathName())
                                  .replace ("{file}", file.getFileName());
        // The whole log is compared, not its last line, so a second line from any case fails the
        // test.
        EXPECT_EQ (rig.log.lines().joinIntoString ("\n"), expected) << expected;
        EXPECT_EQ (rig.cache.findHead (id) != nullptr, tc.installed) << expected;
        EXPECT_EQ (rig.residency.completedCount(), tc.counted ? 1 : 0) << expected;
        EXPECT_TRUE (rig.residency.isDirty()) << expected;
    }
}

TEST (HotStartController, ColdPressDecodesAHeadOrFallsThrough)
{
    ResidencyRig rig;
    auto& missing = rig.addCart (0, 0); // its file does not exist
    EXPECT_EQ (rig.hotStart.resolveColdPressHead (missing), nullptr);
    EXPECT_EQ (rig.log.lines().joinIntoString ("\n"),
               "[hotstart] cold-press head unavailable (fall through to full) cartId=" + juce::String (missing.id));
    // The cold press that failed does not turn hot start off: the answer still depends on the
    // argument.
    EXPECT_TRUE (rig.hotStart.isHotStartEligible (false));
    EXPECT_FALSE (rig.hotStart.isHotStartEligible (true));
}

TEST (HotStartController, HandoffWaitsForTheFullBufferAndIsPostedWithTheCrossfade)
{
    ResidencyRig rig;
    auto& cart = rig.addCart (0, 0);
    const juce::File file (cart.filePath);
    rig.cache.installHead (cart.id, makeHead (file));
    // A hand-off needs its cart to be playing; with this set emptied, as in the stopped case of
    // the next test, it is dropped as no-active-head-instance.
    rig.engine.playing.insert (cart.id);
    // The fields are cart id, voice index and token; the log prints the token as voiceGeneration.
    rig.engine.requests.push_back ({ cart.id, 5, 41 });
    rig.engine.requests.push_back ({ cart.id, 6, 42 }); // a newer start replaces the older entry

    rig.hotStart.registerHotStartHeadTrigger();
    ASSERT_TRUE (rig.hotStart.hasPendingHandoff (cart.id));
    // Two requests for one cart leave one pending entry, so the later hand-off can only go to
    // voice 6 with token 42.
    EXPECT_EQ (rig.hotStart.pendingHandoffCount(), 1u);
    EXPECT_EQ (rig.log.lines()[1],
               "[hotstart] head trigger registered cartId=" + juce::String (cart.id) + " voiceIndex=6 voiceGeneration=42");

    // The urgent full decode arrives.
    rig.scheduler.requestUrgentFullDecode (cart);
    // The kind is left unset because the result goes straight to the full-decode handler, not
    // through a worker that picks the callback.
    PreloadWorker::Result r;
    r.cartId = cart.id;
    r.file = file;
    r.buffer = makeTestBuffer (48000, file);
    r.generation = rig.queue.gen;
    rig.scheduler.handleFullDecodeResult (std::move (r));

    // The post happens inside handleFullDecodeResult: no message loop runs between the call and
    // this check.
    ASSERT_EQ (rig.engine.posted.size(), 1u);
    EXPECT_EQ (rig.engine.posted[0].voiceIndex, 6);
    EXPECT_EQ (rig.engine.posted[0].token, 42u);
    // The engine must be given the very buffer the cache holds, so the pointers are compared, not
    // the samples.
    EXPECT_EQ (rig.engine.posted[0].buffer, rig.cache.findFull (cart.id));
    // 15 ms at 48,000 Hz: 48,000 * 15 / 1000 = 720 frames.
    EXPECT_EQ (rig.engine.posted[0].crossfade, 720);
    EXPECT_EQ (rig.log.lines()[rig.log.lines().size() - 1],
               "[hotstart] full buffer ready, handoff posted cartId=" + juce::String (cart.id)
                   + " voiceIndex=6 voiceGeneration=42 crossfadeFrames=720");
    EXPECT_FALSE (rig.hotStart.hasPendingHandoff (cart.id));
}

TEST (HotStartController, HandoffsAreDroppedWithTheirReason)
{
    // Not every case is a drop: looped and fullAlreadyResident end in a posted hand-off, the other
    // three in a dropped one.
    enum Change { fileReplaced, looped, stopped, fullFailed, fullAlreadyResident };
    struct Case
    {
        Change change;
        const char* expected;
    };
    const Case cases[] = {
        { fileReplaced, "[hotstart] handoff dropped reason=source-file-changed cartId={id} headSource={head} fullSource={full}" },
        // A looped cue goes round on the full buffer once it is there.
        { looped, "[hotstart] full buffer ready, handoff posted cartId={id} voiceIndex=2 voiceGeneration=9 crossfadeFrames=720" },
        { stopped, "[hotstart] handoff dropped reason=no-active-head-instance cartId={id}" },
        { fullFailed, "[hotstart] handoff dropped reason=full-decode-failed cartId={id}" },
        { fullAlreadyResident, "[hotstart] full buffer ready, handoff posted cartId={id} voiceIndex=2 voiceGeneration=9 crossfadeFrames=720" },
    };

    for (const auto& tc : cases)
    {
        ResidencyRig rig;
        auto& cart = rig.addCart (0, 0);
        const juce::File oldFile (cart.filePath);
        const auto newFile = rig.folder.getChildFile ("replacement.wav");
        rig.cache.installHead (cart.id, makeHead (oldFile));
        rig.engine.playing.insert (cart.id);
        // With the full buffer installed before the trigger is registered, registering posts the
        // hand-off by itself, so this case gets no decode result below.
        if (tc.change == fullAlreadyResident)
            rig.installFull (cart, 1000);
        rig.engine.requests.push_back ({ cart.id, 2, 9 });
        rig.hotStart.registerHotStartHeadTrigger();

        if (tc.change != fullAlreadyResident)
        {
            // For fileReplaced the result follows the cart to its new file. The full decode is
            // then right for the cart, and the only mismatch left is between the file the head was
            // cut from and the one the full buffer came from.
            juce::File resultFile = oldFile;
            switch (tc.change)
            {
                case fileReplaced:
                    cart.filePath = newFile.getFullPathName();
                    resultFile = newFile;
                    break;
                case looped:
                    cart.playback.behaviorState = SettingState::override;
                    cart.playback.behaviorOverride = CartBehavior::looped;
                    break;
                // The voice ends after its hand-off was registered but before the full buffer
                // arrives.
                case stopped: rig.engine.playing.clear(); break;
                default: break;
            }
            PreloadWorker::Result r;
            r.cartId = cart.id;
            r.file = resultFile;
            r.generation = rig.queue.gen;
            // A result without a buffer is how a failed full decode is reported.
            if (tc.change != fullFailed)
                r.buffer = makeTestBuffer (1000, resultFile);
            rig.scheduler.handleFullDecodeResult (std::move (r));
        }

        const auto expected = juce::String (tc.expected)
                                  .replace ("{id}", juce::String (cart.id))
                                  .replace ("{head}", oldFile.getFullPathName())
                                  .replace ("{full}", newFile.getFullPathName());
        // Only the last line is compared, since registering the trigger has logged before it.
        EXPECT_EQ (rig.log.lines()[rig.log.lines().size() - 1], expected);
        EXPECT_EQ (rig.engine.posted.size(), tc.change == fullAlreadyResident || tc.change == looped ? 1u : 0u) << expected;
        // The entry is gone whether the hand-off was posted or dropped, so a later result cannot
        // act on it again.
        EXPECT_FALSE (rig.hotStart.hasPendingHandoff (cart.id)) << expected;
        // A failed full decode also shows on the pad, as readiness tag 4.
        if (tc.change == fullFailed)
        {
            EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 4);
        }
    }
}
} // namespace plinova::test
