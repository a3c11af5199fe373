// Hot-start policy, pad readiness, usage scores, size estimates, duration
// probes, routing and the loudness normalisation gain.

#include "ResidencyTestRig.h"
#include "CacheTestAudio.h"

#include "common/TestSupport.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "residency/CartPlaybackRules.h"
#include "residency/CueDurationProbe.h"
#include "residency/NormalisationGain.h"
#include "engine/ProcessingPresets.h"

#include <gtest/gtest.h>

namespace plinova::test
{
// Stored settings outside their range are pulled to the nearest limit, and the log line reports
// the values after that. The cases touch both ends: threshold 1 to 86400 seconds, head 200 to
// 30000 ms, crossfade 1 to 200 ms.
TEST (HotStartPolicy, SettingsAreReadClampedAndLogged)
{
    struct Case
    {
        int threshold, headMs, crossfadeMs;
        HotStartPolicy expected;
    };
    // The first expected field is false in all three rows because the enabled key is stored as
    // false once, before the loop. In the last row the threshold of 100000 becomes 86400, while
    // 2500 and 20 are within range and come back unchanged.
    const Case cases[] = {
        { 0, 50, 0, { false, 1, 200, 1 } },
        { -5, 60000, 500, { false, 1, 30000, 200 } },
        { 100000, 2500, 20, { false, 86400, 2500, 20 } },
    };

    TempFolder appData;
    // The folder is read before the override replaces it, since afterwards the earlier value could
    // no longer be asked for.
    const auto previousAppData = appDataFolder();
    setAppDataFolderOverride (appData.path());
    // The app data folder is process-wide state, so it is put back by a destructor, which also
    // runs when a failed ASSERT leaves the test early. Being declared after the temp folder and
    // before the settings, it runs once the settings are gone and while the temp folder still
    // exists.
    struct Restore
    {
        juce::File folder;
        ~Restore() { setAppDataFolderOverride (folder); }
    } restore { previousAppData };

    juce::ApplicationProperties properties;
    configureAppSettingsProperties (properties);
    AppSettingsStore settings (properties);

    {
        // This check has to come before the first setBool or setInt, as it expects the default
        // policy of an empty store.
        LogCapture log;
        EXPECT_EQ (loadHotStartPolicy (settings), HotStartPolicy {}); // defaults when nothing is stored
        EXPECT_EQ (log.lines().joinIntoString ("\n"),
                   "[hotstart] policy loaded enabled=true thresholdSeconds=30 headMs=2000 crossfadeMs=15");
    }

    ASSERT_TRUE (settings.setBool (HotStartPolicy::enabledKey, false));
    for (const auto& tc : cases)
    {
        ASSERT_TRUE (settings.setInt (HotStartPolicy::thresholdSecondsKey, tc.threshold));
        ASSERT_TRUE (settings.setInt (HotStartPolicy::headMsKey, tc.headMs));
        ASSERT_TRUE (settings.setInt (HotStartPolicy::crossfadeMsKey, tc.crossfadeMs));
        LogCapture log;
        const auto policy = loadHotStartPolicy (settings);
        EXPECT_EQ (policy, tc.expected) << tc.threshold;
        EXPECT_EQ (log.lines()[0], "[hotstart] policy loaded enabled=false thresholdSeconds=" + juce::String (tc.expected.thresholdSeconds)
                                       + " headMs=" + juce::String (tc.expected.headMs)
                                       + " crossfadeMs=" + juce::String (tc.expected.crossfadeMs));
    }
}

// Frames are milliseconds times rate over 1000, with fractions dropped: 200 ms at 44100.5 Hz is
// 8820.1, so 8820. The functions differ when there is no rate: a decode head shrinks to 1 frame,
// while a demotion head assumes 48000 Hz and gives 96000. A crossfade stays at 1 frame or more,
// even where 1 ms at 500 Hz would be half a frame.
TEST (HotStartPolicy, FrameCounts)
{
    EXPECT_EQ (hotStartHeadFramesForDecode (2000, 48000.0), 96000);
    EXPECT_EQ (hotStartHeadFramesForDecode (2000, 0.0), 1);
    EXPECT_EQ (hotStartHeadFramesForDecode (200, 44100.5), 8820);
    EXPECT_EQ (hotStartHeadFramesForDemotion (2000, 0.0), 96000);
    EXPECT_EQ (hotStartHeadFramesForDemotion (201, 44100.0), 8864); // 8864.1 rounds down
    EXPECT_EQ (hotStartCrossfadeFrames (15, 48000.0), 720);
    EXPECT_EQ (hotStartCrossfadeFrames (1, 500.0), 1);
    EXPECT_EQ (hotStartCrossfadeFrames (15, -1.0), 1);
}

TEST (NormalisationGain, PresetsAndTheDefaultRecord)
{
    // The same loudness and peak earn a boost of 1.998 under the default record below, so the 0
    // here comes from the presets and not from the measurement.
    for (int preset = 0; preset <= 5; ++preset)
        EXPECT_EQ (normalisationGainFor (-30.0f, -3.0f, processingPresetParameters (preset)), 0.0f) << preset;

    // 99 lies outside the presets looped over above and yields the default record.
    const auto defaults = processingPresetParameters (99);
    struct Case
    {
        float lufs, truePeak, expected;
    };
    // The rows agree with a target of -12 LUFS, a gain range of -18 to 9 dB and a peak limit on
    // boosts. A cue at -40 would need 28 and gets 9; one at 10 would need -22 and gets -18; one at
    // -30 would need 18, but its peak of -3 leaves room for 1.998.
    const Case cases[] = {
        { -30.0f, -3.0f, 1.998f },  // limited by the true-peak headroom
        { -200.0f, -3.0f, 0.0f },   // not measured
        { -119.0f, -30.0f, 0.0f },  // the floor counts as not measured
        { -40.0f, -30.0f, 9.0f },   // largest boost
        { -12.5f, 0.5f, 0.0f },     // a boost with no headroom left becomes 0
        { 10.0f, 0.0f, -18.0f },    // lowest gain
        { -6.0f, -1.0f, -6.0f },    // a cut is not limited by the peak
    };
    for (const auto& tc : cases)
        EXPECT_NEAR (normalisationGainFor (tc.lufs, tc.truePeak, defaults), tc.expected, 1.0e-4) << tc.lufs;
}

TEST (PadResidency, RoutingAndLoopedFollowTheInheritanceRule)
{
    SetModel model;
    auto* cart = model.getOrCreateCart (0, 0);
    // With the mode on override, the cart's own bus and headphone flag decide the routing, which
    // is what the rows below vary.
    cart->routingMode = SettingState::override;

    struct Case
    {
        int bus;
        bool cue;
        CartRouting expected;
    };
    // Buses 7 and -2 are out of range and fall back to bus 0. The headphone flag survives on bus 3
    // but is dropped on bus 1.
    const Case cases[] = { { 1, true, { 1, false } }, { 7, false, { 0, false } }, { -2, false, { 0, false } }, { 3, true, { 3, true } } };
    for (const auto& tc : cases)
    {
        cart->outputBus = tc.bus;
        cart->cueToHeadphones = tc.cue;
        EXPECT_EQ (resolveCartRouting (model, *cart), tc.expected) << tc.bus;
    }

    // The looped answer is checked from the outside in: nothing set gives false, a bank default of
    // looped turns it on, and the cart's own override of normal then beats the bank.
    EXPECT_FALSE (isCartLooped (model, *cart));
    model.findBank (0)->cartDefaults.behaviorState = SettingState::override;
    model.findBank (0)->cartDefaults.behaviorOverride = CartBehavior::looped;
    EXPECT_TRUE (isCartLooped (model, *cart));
    cart->playback.behaviorState = SettingState::override;
    cart->playback.behaviorOverride = CartBehavior::normal;
    EXPECT_FALSE (isCartLooped (model, *cart));
}

// A press first decays the stored score to the present and then adds 1; reading decays it without
// storing the result. The reported value is 200 times the decayed score, so two presses two days
// apart give 0.5 + 1 = 1.5, reported as 300. Times are in milliseconds.
TEST (PadResidency, UsageScoreHalvesEveryTwoDays)
{
    CueUsage usage;
    const int64_t t0 = 5'000'000;
    const int64_t twoDays = 2LL * 24 * 3600 * 1000;
    EXPECT_EQ (usage.cartUsageScoreAt (1, t0), 0.0f);

    usage.recordPressAt (1, t0);
    EXPECT_NEAR (usage.cartUsageScoreAt (1, t0), 200.0f, 1.0e-3);
    EXPECT_NEAR (usage.cartUsageScoreAt (1, t0 + twoDays), 100.0f, 1.0e-2);
    EXPECT_NEAR (usage.cartUsageScoreAt (1, t0 - 1000), 200.0f, 1.0e-3); // a clock that went back counts as age 0

    usage.recordPressAt (1, t0 + twoDays); // 0.5 + 1
    EXPECT_NEAR (usage.records().at (1).score, 1.5, 1.0e-6);
    EXPECT_NEAR (usage.cartUsageScoreAt (1, t0 + twoDays), 300.0f, 1.0e-2);
}

// The estimate is seconds times device rate times 8 bytes (two float channels). 60 s at 48000 Hz
// is 23,040,000 bytes, and 10 s is 3,840,000. A cart of unknown length estimates to 0.
TEST (PadResidency, FullBufferEstimateFromAssetOrProbe)
{
    ResidencyRig rig;
    auto& withAsset = rig.addCart (0, 0, 60000);
    auto& zeroAsset = rig.addCart (0, 1, 0);
    zeroAsset.mediaAssetId = "asset-zero"; // reports 0 ms
    auto& loose = rig.addCart (0, 2, 0);

    EXPECT_EQ (rig.residency.estimateFullBufferBytes (withAsset), 23'040'000u);
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (zeroAsset), 0u);
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (loose), 0u);

    rig.residency.setDeviceRate (0.0); // no device yet: 48000 assumed
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (withAsset), 23'040'000u);
    rig.residency.setDeviceRate (44100.0);
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (withAsset), 21'168'000u);
    // The rate goes back to 48000 because the probe estimate below is worked out at that rate.
    rig.residency.setDeviceRate (48000.0);

    // A probe answer counts for the file it measured only.
    CueDurationProbe::Result answer { loose.id, loose.filePath, 10.0, rig.queue.gen };
    rig.residency.handleCueDurationProbeResult (answer);
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (loose), 3'840'000u);
    EXPECT_EQ (rig.wall.padRefreshes, 1);
    // The probed length is kept with the path it was measured on, so pointing the cart at another
    // file makes its length unknown again.
    loose.filePath = rig.folder.getChildFile ("other.wav").getFullPathName();
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (loose), 0u);
}

// The steps build up on one cart without resetting it, so each tag must outrank what was there
// before: a head beats the loading state, a full buffer beats the head, and a failed state beats
// even a full buffer.
TEST (PadResidency, ReadinessTagPrecedence)
{
    ResidencyRig rig;
    auto& cart = rig.addCart (0, 0);
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 0);
    rig.residency.setPreloadState (cart.id, PadResidency::stateLoading);
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 1);
    rig.cache.installHead (cart.id, [&] { auto h = makeTestBuffer (100, juce::File (cart.filePath)); h->isHead = true; return h; }());
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 2);
    rig.installFull (cart, 100);
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 3);
    rig.residency.setPreloadState (cart.id, PadResidency::stateFailed);
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 4);
}

// The preparing text depends on submitted jobs outnumbering completed ones, and it takes the place
// of a Set-load text. Once the counts meet, the timer tick clears the text and the dirty mark.
TEST (PadResidency, PreparingStatusFollowsTheJobCounters)
{
    ResidencyRig rig;
    rig.status.text = "Loading Set...";
    rig.residency.noteSubmitted (3);
    rig.residency.updatePreparingStatus();
    EXPECT_EQ (rig.status.text, "Preparing Cue Pads...");

    for (int i = 0; i < 3; ++i)
        rig.residency.noteCompleted();
    rig.residency.markDirty();
    rig.residency.onTimerTick();
    EXPECT_EQ (rig.status.text, "");
    EXPECT_FALSE (rig.residency.isDirty());
    EXPECT_EQ (rig.wall.tagRefreshes, 2);

    rig.status.text = "Saved";
    rig.residency.updatePreparingStatus(); // not a Set-load text: left alone
    EXPECT_EQ (rig.status.text, "Saved");
    EXPECT_TRUE (isSetLoadStageText ("Preloading Set 3/9"));
    EXPECT_FALSE (isSetLoadStageText ("loading set"));
}

// The stage lasts while a pad loading holds nothing to start from: once each
// holds a head or its full buffer, the whole decodes behind them (minutes,
// for a long cue) go on without it.
TEST (PadResidency, PreparingEndsOnceEveryLoadingPadHoldsAudioToStartFrom)
{
    ResidencyRig rig;
    auto& headed = rig.addCart (0, 0);
    auto& whole = rig.addCart (0, 1);
    rig.status.text = "Loading Set...";
    // No job is ever completed in this test, so the counters alone would keep the stage going;
    // what ends it is the audio the two pads come to hold.
    rig.residency.noteSubmitted (3);
    for (const auto* cart : { &headed, &whole })
        rig.residency.setPreloadState (cart->id, PadResidency::stateLoading);
    rig.residency.updatePreparingStatus();
    EXPECT_EQ (rig.status.text, "Preparing Cue Pads...");

    rig.cache.installHead (headed.id, [&] { auto h = makeTestBuffer (100, juce::File (headed.filePath)); h->isHead = true; return h; }());
    rig.residency.updatePreparingStatus();
    EXPECT_EQ (rig.status.text, "Preparing Cue Pads...") << "a pad loading holds nothing yet";
    rig.installFull (whole, 100);
    rig.residency.updatePreparingStatus();
    EXPECT_EQ (rig.status.text, "") << "every pad loading can start at once";
    EXPECT_EQ (rig.residency.submittedCount() - rig.residency.completedCount(), 3) << "the jobs go on";
    EXPECT_TRUE (rig.residency.preloadState (headed.id) == PadResidency::stateLoading);
}

// Of the four carts two are probed: one has its length from its asset and one already holds a full
// buffer. The background cart is added first, so its answer arriving second shows that the active
// bank, not the order of adding, decides.
TEST (PadResidency, DurationProbesVisibleBanksFirstAndStaleAnswersIgnored)
{
    TempFolder temp;
    ResidencyRig rig;
    CueDurationProbe probe;
    rig.residency.setDurationProbe (&probe);
    rig.wall.active = 1;

    auto& background = rig.addCart (0, 0, 0);
    auto& visible = rig.addCart (1, 0, 0);
    auto& withAsset = rig.addCart (1, 1, 60000);
    auto& resident = rig.addCart (1, 2, 0);
    for (auto* cart : { &background, &visible, &resident })
    {
        cart->filePath = temp.file ("probe" + juce::String (cart->id) + ".wav").getFullPathName();
        // Each tone is 24000 frames times the cart id at 48000 Hz, so half a second per id. The
        // lengths differ between carts, and a mixed-up answer would show.
        ASSERT_TRUE (writeToneWav (juce::File (cart->filePath), 1, 48000.0, 24000 * cart->id));
    }
    rig.installFull (resident, 100);

    std::vector<CueDurationProbe::Result> seen;
    probe.onResult = [&] (CueDurationProbe::Result&& r)
    {
        // The answer is recorded here before it is handed on, which keeps the order of arrival for
        // the checks below.
        seen.push_back (r);
        rig.residency.handleCueDurationProbeResult (r);
    };

    rig.residency.queueCueDurationProbes();
    rig.residency.queueCueDurationProbes(); // already in flight: nothing more
    ASSERT_TRUE (runMessageLoopUntil ([&] { return seen.size() >= 2; }));
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0].cartId, visible.id);
    EXPECT_EQ (seen[1].cartId, background.id);
    EXPECT_NEAR (rig.residency.probedSeconds (visible.id, visible.filePath), visible.id * 0.5, 1.0e-9);
    EXPECT_FALSE (rig.residency.isProbeInFlight (visible.id));
    EXPECT_EQ (rig.residency.estimateFullBufferBytes (withAsset), 23'040'000u);

    // Measured carts are not probed again; an answer of an older generation is ignored.
    rig.residency.queueCueDurationProbes();
    EXPECT_EQ (probe.pendingJobs(), 0);
    rig.queue.cancelAll();
    // The 99 seconds would replace the measured length if an answer from an older generation were
    // accepted.
    rig.residency.handleCueDurationProbeResult ({ background.id, background.filePath, 99.0, rig.queue.gen - 1 });
    EXPECT_NEAR (rig.residency.probedSeconds (background.id, background.filePath), background.id * 0.5, 1.0e-9);
    // The probe is declared after the rig and so destroyed before it; detaching it keeps the
    // residency from holding a pointer to a dead object.
    rig.residency.setDurationProbe (nullptr);
}
} // namespace plinova::test
