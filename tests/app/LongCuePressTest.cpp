// A press on a long cue in the whole program, on the clocked virtual device:
// it sounds within a few blocks and goes on without a silent block past its
// head, whether its full buffer comes late, comes never (too long to hold
// whole) or comes in time and takes over, with hot start on or off. A looped
// cue starts as soon and goes round. No press waits for a whole decode.

#include "LongCuePressFixture.h"

#include "common/MediaLibraryTestSupport.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "engine/Mp3ExactLength.h"
#include "residency/PlannerRuntime.h"

#include <filesystem>

namespace plinova
{
namespace
{
struct LongCueCase
{
    const char* name;
    int seconds;
    int fileRate;       // mono, 16-bit: a cue of 40 minutes is a 38 MB file
    double limitSeconds; // an injected whole-decode limit; 0: the program's own
    bool holdFull;      // the full decode is held back
    bool fullComes;     // a full decode is asked for, and then takes over
    bool hotStart = true;
};

class LongCuePressCases : public LongCuePress, public ::testing::WithParamInterface<LongCueCase>
{
};

TEST_P (LongCuePressCases, APlainFileCueSoundsAtOnceAndWithoutAGap)
{
    const auto& tc = GetParam();
    std::unique_ptr<test::ScopedWholeDecodeLimit> limit;
    if (tc.limitSeconds > 0.0)
        limit = std::make_unique<test::ScopedWholeDecodeLimit> (test::ScopedWholeDecodeLimit::stereoSeconds (tc.limitSeconds, kRate));
    else
        ASSERT_GE (WholeDecodeLimit::bytes(), test::ScopedWholeDecodeLimit::stereoSeconds (tc.seconds, kRate))
            << "the program's own limit holds a cue of this length whole";
    setHotStart (tc.hotStart);
    if (tc.holdFull)
        holdFullDecodes();
    ASSERT_TRUE (test::writeLongSineWav (files.file ("long.wav"), 1, (int64_t) tc.seconds * tc.fileRate, tc.fileRate, 400.0, 0.1f));
    auto& cart = addCart (0, 0, "Bed", "long.wav");

    pressAndWatch ([&] { click (0, 0); });
    expectHeardAtOnceAndWithoutAGap (cart);
    if (! tc.hotStart)
        EXPECT_EQ (logs->linesStartingWith ("[trigger] started from a head instead of a whole decode cartId=" + juce::String (cart.id)
                                            + " reason=hot-start-off")
                       .size(),
                   1u);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] refused").size(), 0u);

    const bool tooLong = tc.limitSeconds > 0.0 && tc.limitSeconds < tc.seconds;
    EXPECT_EQ (logs->linesStartingWith ("[trigger] playing from its file cartId=" + juce::String (cart.id)
                                        + " reason=too-long-to-hold")
                   .size(),
               tooLong ? 1u : 0u);

    if (tc.fullComes)
    {
        // The full buffer arrives and the voice goes over to it: the stream
        // is let go and the cue plays on.
        // The device waits for the decode, however long it takes; then the
        // hand-off is played.
        letTheFullBufferCome (cart);
        type->getCapture (deviceName)->clear();
        renderInStep (kRate / kBlock);
        const auto after = heard (1);
        EXPECT_EQ (after.firstBlock, 0);
        EXPECT_TRUE (after.silentBlocks.empty()) << "silent blocks after the hand-off: " << blocksText (after.silentBlocks);
    }
    EXPECT_TRUE (playing (cart));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LongCuePressCases,
    ::testing::Values (LongCueCase { "twenty_minutes", 20 * 60, 8000, 0.0, true, false },
                       LongCueCase { "forty_minutes", 40 * 60, 8000, 0.0, true, false },
                       LongCueCase { "full_decode_held_back_then_in", 60, 44100, 0.0, true, true },
                       LongCueCase { "ten_minutes_hot_start_off", 10 * 60, 8000, 0.0, true, true, false },
                       LongCueCase { "beyond_an_injected_limit", 60, 48000, 3.0, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LongCuePress, WithoutPreparedHeadsACueTooLongToHoldStillPlaysAndALoopedOneSaysWhyNot)
{
    // Hot start off: nothing prepares heads and a press decodes the whole
    // file, which a cue beyond the limit cannot have.
    auto policy = main->hotStart().policy();
    policy.enabled = false;
    main->hotStart().setPolicy (policy);
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, kRate));
    ASSERT_TRUE (test::writeLongSineWav (files.file ("long.wav"), 1, 60 * kRate, kRate, 400.0, 0.1f));
    auto& plain = addCart (0, 0, "Bed", "long.wav");
    auto& looped = addCart (0, 1, "Loop", "long.wav");
    looped.playback.behaviorState = SettingState::override;
    looped.playback.behaviorOverride = CartBehavior::looped;

    pressAndWatch ([&] { click (0, 0); });
    expectHeardAtOnceAndWithoutAGap (plain);

    click (0, 1);
    render (2);
    EXPECT_FALSE (playing (looped));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] refused cartId=" + juce::String (looped.id) + " reason=too-long-to-hold").size(), 1u);
    EXPECT_TRUE (main->statusMessage().startsWith ("\"Loop\" cannot play: it is too long to hold in memory (1:00 of audio"))
        << main->statusMessage();
    EXPECT_TRUE (main->statusMessage().contains ("a looped cue plays only from memory")) << main->statusMessage();
}

// Forty seconds: a head of its own; twenty: below the hot-start threshold.
class LibraryCueBeyondTheLimit : public LongCuePress, public ::testing::WithParamInterface<int>
{
};

TEST_P (LibraryCueBeyondTheLimit, OnABankNotShownItStartsFromItsMidiNote)
{
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, kRate));
    const int seconds = GetParam();
    const auto file = files.file ("long.wav");
    ASSERT_TRUE (test::writeLongSineWav (file, 2, seconds * kRate, kRate, 400.0, 0.1f));
    MediaAsset asset;
    asset.id = "a1";
    asset.title = "Long Bed";
    asset.original_filename = "long.wav";
    asset.duration_ms = seconds * 1000;
    asset.sample_rate = kRate;
    asset.channels = 2;
    ASSERT_TRUE (test::insertLibraryAsset (main->mediaLibrary(), asset, { test::libraryVariant ("original_copy", file.getFullPathName()) }));
    ASSERT_TRUE (main->mediaLibrary().getDatabase().exec (
        "INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs, auto_trim_start, "
        "auto_trim_end, seek_safe, meta_version, updated_at) VALUES ('asset:a1', 1, 'a1', "
        + juce::String (seconds * kRate) + ", 48000.0, 2, -14.0, 0, 0, 1, 2, '2025-01-15T12:00:00Z');"));

    // Six Banks: the last one is neither active nor on a shown panel.
    while (model().banks.size() < 6)
        model().addBank();
    const int bank = (int) model().banks.size() - 1;
    const auto shown = main->visibleBankIndices();
    ASSERT_EQ (std::find (shown.begin(), shown.end(), bank), shown.end());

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
    auto& cart = addCart (bank, 0, "Long Bed", "long.wav");
    cart.mediaAssetId = "a1";
    cart.midiNote = 60;
    main->feedPlannerAssignedCart (cart, bank, 0);
    ASSERT_TRUE (main->plannerRuntime()->startPlanner());

    pressAndWatch ([&] { main->handleMidiNoteOn (60, 1); });
    expectHeardAtOnceAndWithoutAGap (cart);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] refused").size(), 0u);
    EXPECT_EQ (main->sampleCache().stats().fullBytes, 0u) << "a cue too long to hold is never decoded whole";
}
INSTANTIATE_TEST_SUITE_P (Lengths, LibraryCueBeyondTheLimit, ::testing::Values (40, 20),
                          [] (const auto& info) { return std::to_string (info.param) + "_seconds"; });

// A press while whole decodes hold their total (long cues resident or
// playing), or on a cue beyond the limit of one whole decode: the cue plays
// at once from a head and the stream of its file, however short it is.
struct HeldMemoryCase
{
    const char* name;
    int seconds;
    bool hotStart;
    double limitSeconds; // an injected whole-decode limit; 0: the program's own
    bool totalHeld;      // the whole decodes hold their total
    const char* reason;  // of the "playing from its file" line; null: none
};

class HeldMemoryCases : public LongCuePress, public ::testing::WithParamInterface<HeldMemoryCase>
{
};

TEST_P (HeldMemoryCases, TheCuePlaysAtOnceFromItsFile)
{
    const auto& tc = GetParam();
    auto policy = main->hotStart().policy();
    policy.enabled = tc.hotStart;
    main->hotStart().setPolicy (policy);
    std::unique_ptr<test::ScopedWholeDecodeLimit> limit;
    if (tc.limitSeconds > 0.0)
        limit = std::make_unique<test::ScopedWholeDecodeLimit> (test::ScopedWholeDecodeLimit::stereoSeconds (tc.limitSeconds, kRate));
    // Held before the cue is there, so nothing decodes it whole first.
    WholeDecodeLimit::Reservation memory;
    if (tc.totalHeld)
    {
        memory = WholeDecodeLimit::reserve (WholeDecodeLimit::totalBytes() - WholeDecodeLimit::heldBytes());
        ASSERT_TRUE (memory);
    }
    ASSERT_TRUE (test::writeLongSineWav (files.file ("cue.wav"), 2, (int64_t) tc.seconds * kRate, kRate, 400.0, 0.1f));
    auto& cart = addCart (0, 0, "Jingle", "cue.wav");

    pressAndWatch ([&] { click (0, 0); });
    expectHeardAtOnceAndWithoutAGap (cart);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] refused").size(), 0u) << main->statusMessage();
    const auto fromFile = logs->linesStartingWith ("[trigger] playing from its file cartId=" + juce::String (cart.id));
    if (tc.reason == nullptr)
        EXPECT_EQ (fromFile.size(), 0u) << fromFile.joinIntoString ("\n");
    else
        EXPECT_EQ (fromFile.joinIntoString ("\n").upToFirstOccurrenceOf (" seconds=", false, false),
                   "[trigger] playing from its file cartId=" + juce::String (cart.id) + " reason=" + tc.reason);

    // A cue that fits the capture plays to its own end.
    if (tc.seconds < 11)
    {
        renderInStep ((tc.seconds + 1 - kWatchedSeconds) * kRate / kBlock);
        EXPECT_FALSE (playing (cart));
        EXPECT_NEAR (heard (tc.seconds + 1).lastBlock, tc.seconds * kRate / kBlock, 2);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HeldMemoryCases,
    ::testing::Values (HeldMemoryCase { "jingle_total_held", 10, true, 0.0, true, "memory-held-now" },
                       HeldMemoryCase { "jingle_total_held_hot_start_off", 10, false, 0.0, true, "memory-held-now" },
                       HeldMemoryCase { "long_cue_total_held", 45, true, 0.0, true, nullptr },
                       HeldMemoryCase { "below_threshold_beyond_an_injected_limit", 20, true, 3.0, false, "too-long-to-hold" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A press never decodes its cue whole on the message thread: with every
// whole decode held back, the press returns and the cue plays from a head
// and the stream of its file, whatever hot start says and however short the
// cue is.
struct HeldDecodeCase
{
    const char* name;
    int seconds;
    bool hotStart;
    const char* reason; // of the "started from a head instead of a whole decode" line; null: none
};

class HeldDecodeCases : public LongCuePress, public ::testing::WithParamInterface<HeldDecodeCase>
{
};

TEST_P (HeldDecodeCases, ThePressReturnsAndTheCuePlaysWhileItsWholeDecodeIsHeld)
{
    const auto& tc = GetParam();
    setHotStart (tc.hotStart);
    holdWholeDecodesInTheDecoder();
    ASSERT_TRUE (test::writeLongSineWav (files.file ("cue.wav"), 2, (int64_t) tc.seconds * kRate, kRate, 400.0, 0.1f));
    auto& cart = addCart (0, 0, "Cue", "cue.wav");

    pressAndWatch ([&] { click (0, 0); });
    EXPECT_FALSE (decodedOnMessageThread.load()) << "a press decoded its cue whole on the message thread";
    expectHeardAtOnceAndWithoutAGap (cart);
    const auto lines = logs->linesStartingWith ("[trigger] started from a head instead of a whole decode cartId=" + juce::String (cart.id));
    if (tc.reason == nullptr)
        EXPECT_EQ (lines.size(), 0u) << lines.joinIntoString ("\n");
    else
        EXPECT_EQ (lines.joinIntoString ("\n").fromFirstOccurrenceOf (" reason=", false, false).upToFirstOccurrenceOf (" ", false, false),
                   tc.reason);

    letTheFullBufferCome (cart);
    EXPECT_FALSE (decodedOnMessageThread.load());
    EXPECT_TRUE (playing (cart));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HeldDecodeCases,
    ::testing::Values (HeldDecodeCase { "hot_start_off", 40, false, "hot-start-off" },
                       HeldDecodeCase { "below_the_threshold", 20, true, "below-threshold" },
                       HeldDecodeCase { "above_the_threshold", 40, true, nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

// A looped cue pressed cold starts at once and goes round: a short one from
// its head, which is the whole cue; a longer one from its head and the
// stream of its file, pass after pass, until its full buffer takes it over
// (then round on that), or for as long as the whole decodes hold their total.
struct LoopedCase
{
    const char* name;
    int seconds;
    bool hotStart;
    bool totalHeld; // the whole decodes hold their total: no full buffer comes
};

class LoopedCueCases : public LongCuePress, public ::testing::WithParamInterface<LoopedCase>
{
};

TEST_P (LoopedCueCases, ItStartsAtOnceAndGoesRound)
{
    const auto& tc = GetParam();
    setHotStart (tc.hotStart);
    holdWholeDecodesInTheDecoder();
    // Held before the cue is there, so nothing decodes it whole first.
    WholeDecodeLimit::Reservation memory;
    if (tc.totalHeld)
    {
        memory = WholeDecodeLimit::reserve (WholeDecodeLimit::totalBytes() - WholeDecodeLimit::heldBytes());
        ASSERT_TRUE (memory);
    }
    ASSERT_TRUE (test::writeLongSineWav (files.file ("loop.wav"), 2, (int64_t) tc.seconds * kRate, kRate, 400.0, 0.1f));
    auto& looped = addCart (0, 0, "Loop", "loop.wav");
    looped.playback.behaviorState = SettingState::override;
    looped.playback.behaviorOverride = CartBehavior::looped;
    const bool wholeInItsHead = tc.seconds * 1000 <= main->hotStart().policy().headMs;

    // Ten seconds: two and a half passes of a four-second cue.
    type->getCapture (deviceName)->clear();
    click (0, 0);
    EXPECT_FALSE (decodedOnMessageThread.load()) << "a press decoded its cue whole on the message thread";
    EXPECT_EQ (main->tailStreamer().openCount(), wholeInItsHead ? 0 : 1) << "a cue whole in its head needs no stream";
    renderInStep (10 * kRate / kBlock);
    const auto firstPasses = heard (10);
    EXPECT_GE (firstPasses.firstBlock, 0) << logs->lines().joinIntoString ("\n");
    EXPECT_LE (firstPasses.firstBlock, 3) << "blocks from the press to the first sound";
    EXPECT_TRUE (firstPasses.silentBlocks.empty()) << "silent blocks: " << blocksText (firstPasses.silentBlocks);
    EXPECT_TRUE (playing (looped));
    EXPECT_EQ (logs->linesStartingWith ("[trigger] refused").size(), 0u) << main->statusMessage();
    EXPECT_EQ (logs->linesStartingWith ("[trigger] started from a head instead of a whole decode cartId=" + juce::String (looped.id)
                                        + " reason=looped-cue")
                   .size(),
               1u);
    EXPECT_EQ (logs->linesStartingWith ("[trigger] playing from its file cartId=" + juce::String (looped.id) + " reason=memory-held-now")
                   .size(),
               tc.totalHeld ? 1u : 0u);

    // The full buffer comes (unless the memory is held) and the cue goes
    // round on it: two more passes.
    if (! tc.totalHeld)
        letTheFullBufferCome (looped);
    type->getCapture (deviceName)->clear();
    renderInStep (2 * tc.seconds * kRate / kBlock);
    const auto later = heard (2 * tc.seconds);
    EXPECT_EQ (later.firstBlock, 0);
    EXPECT_TRUE (later.silentBlocks.empty()) << "silent blocks: " << blocksText (later.silentBlocks);
    EXPECT_TRUE (playing (looped));
    EXPECT_FALSE (decodedOnMessageThread.load());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LoopedCueCases,
    ::testing::Values (LoopedCase { "short_whole_in_its_head", 1, true, false },
                       LoopedCase { "four_seconds", 4, true, false },
                       LoopedCase { "four_seconds_hot_start_off", 4, false, false },
                       LoopedCase { "four_seconds_total_held", 4, true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// A press on an MP3 cue whose length the media library gives: the file is
// read no further than its head (a walk of its frames, which grows with the
// file, is for the threads that stream and decode it), whether the cue plays
// or, looped and too long to hold whole, is refused.
class Mp3LibraryCuePress : public LongCuePress, public ::testing::WithParamInterface<bool>
{
};

TEST_P (Mp3LibraryCuePress, ThePressDoesNotWalkTheFile)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    const bool looped = GetParam();
    setHotStart (false);
    holdFullDecodes();
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, kRate));
    const auto wav = files.file ("source.wav");
    const auto mp3 = files.file ("long.mp3");
    ASSERT_TRUE (test::writeLongSineWav (wav, 2, 60 * kRate, kRate, 400.0, 0.1f));
    ASSERT_TRUE (test::runFfmpeg ({ "-i", wav.getFullPathName(), "-c:a", "libmp3lame", "-b:a", "128k", mp3.getFullPathName() }));
    MediaAsset asset;
    asset.id = "a1";
    asset.title = "Long Bed";
    asset.original_filename = "long.mp3";
    asset.duration_ms = 60 * 1000;
    asset.sample_rate = kRate;
    asset.channels = 2;
    ASSERT_TRUE (test::insertLibraryAsset (main->mediaLibrary(), asset, { test::libraryVariant ("original_copy", mp3.getFullPathName()) }));
    auto& cart = addCart (0, 0, "Long Bed", "long.mp3");
    cart.mediaAssetId = "a1";
    if (looped)
    {
        cart.playback.behaviorState = SettingState::override;
        cart.playback.behaviorOverride = CartBehavior::looped;
    }
    // The stream of the rest waits before it opens the file: what is read
    // of it then is the press's own doing.
    hangReadsOf (mp3);

    click (0, 0);
    EXPECT_TRUE (probeMp3LengthWithin (mp3, 0).goesOn) << "the press walked the file";
    render (4);
    EXPECT_EQ (playing (cart), ! looped);
    if (looped)
        EXPECT_TRUE (main->statusMessage().startsWith ("\"Long Bed\" cannot play: it is too long to hold in memory (1:00 of audio"))
            << main->statusMessage();
    shareHangs = false;
}

INSTANTIATE_TEST_SUITE_P (Cues, Mp3LibraryCuePress, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "looped" : "plain"); });

TEST_F (LongCuePress, ACueWhoseFileIsCutWhileItStreamsEndsWhereTheFileNowEnds)
{
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, kRate));
    const auto file = files.file ("long.wav");
    ASSERT_TRUE (test::writeLongSineWav (file, 1, 20 * kRate, kRate, 400.0, 0.1f));
    auto& cart = addCart (0, 0, "Bed", "long.wav");

    pressAndWatch ([&] { click (0, 0); });
    expectHeardAtOnceAndWithoutAGap (cart);
    // Ten seconds of its twenty are left (mono, 16-bit); its header still
    // gives twenty.
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) (file.getSize() - 10 * kRate * 2));
    renderInStep ((11 - kWatchedSeconds) * kRate / kBlock);

    EXPECT_FALSE (playing (cart)) << "the pad no longer plays";
    EXPECT_NEAR (heard (11).lastBlock, 10 * kRate / kBlock, 2);
    EXPECT_EQ (logs->linesStartingWith ("[hotstart] stream ended reason=file-cut path=long.wav").size(), 1u)
        << logs->lines().joinIntoString ("\n");
}

TEST_F (LongCuePress, ACueWhoseFileStallsHoldsUpNoOtherCue)
{
    test::ScopedWholeDecodeLimit limit (test::ScopedWholeDecodeLimit::stereoSeconds (3.0, kRate));
    const auto share = files.file ("share.wav");
    const auto local = files.file ("local.wav");
    ASSERT_TRUE (test::writeLongSineWav (share, 1, 20 * kRate, kRate, 400.0, 0.1f));
    ASSERT_TRUE (test::writeLongSineWav (local, 1, 20 * kRate, kRate, 600.0, 0.1f));
    auto& stalled = addCart (0, 0, "From the share", "share.wav");
    auto& other = addCart (0, 1, "Local", "local.wav");

    hangReadsOf (share);
    click (0, 0);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hungReads.load() > 0; }));
    // The local cue plays on past its head, whatever the share does.
    pressAndWatch ([&] { click (0, 1); }, local);
    expectHeardAtOnceAndWithoutAGap (other);
    EXPECT_TRUE (playing (stalled)) << "the stalled cue waits for its file";

    shareHangs = false;
    renderInStep (kRate / kBlock);
    EXPECT_TRUE (playing (stalled));
    EXPECT_TRUE (playing (other));
}
} // namespace
} // namespace plinova
