// Preload scheduling of the older residency path with a fake worker, engine
// and cart wall: order, cap, head gating, demotion, eviction, cool-down,
// retry nudge and decoded results.

#include "ResidencyTestRig.h"
#include "residency/CacheTestAudio.h"

#include "engine/EngineTestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "residency/CueDecoder.h"
#include "residency/TailStreamer.h"

#include "common/ScopedWholeDecodeLimit.h"
#include "common/TestSupport.h"
#include "platform/PathKey.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "residency/PreloadDemoteQaChord.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
std::vector<juce::String> jobs (std::initializer_list<std::pair<const char*, int>> list)
{
    std::vector<juce::String> out;
    for (const auto& [kind, id] : list)
        out.push_back (juce::String (kind) + ":" + juce::String (id));
    return out;
}

PreloadWorker::Result fullResult (const Cart& cart, std::unique_ptr<SampleBuffer> buffer, int64_t generation)
{
    PreloadWorker::Result r;
    r.cartId = cart.id;
    r.file = juce::File (cart.filePath);
    r.buffer = std::move (buffer);
    r.generation = generation;
    r.kind = preloadJobFull;
    return r;
}

// Settings in a private app-data folder for one test.
struct ScopedSettings
{
    ScopedSettings() : previous (appDataFolder())
    {
        setAppDataFolderOverride (temp.path());
        configureAppSettingsProperties (properties);
        store = std::make_unique<AppSettingsStore> (properties);
    }
    ~ScopedSettings()
    {
        store.reset();
        setAppDataFolderOverride (previous);
    }

    TempFolder temp;
    juce::File previous;
    juce::ApplicationProperties properties;
    std::unique_ptr<AppSettingsStore> store;
};
} // namespace

TEST (PreloadScheduler, VisibleBeforeBackgroundInUsageOrderInFourPasses)
{
    ResidencyRig rig;
    rig.wall.active = 0;
    rig.wall.panels = { 2, -1 };
    auto& a = rig.addCart (0, 0);  // visible, never pressed
    auto& b = rig.addCart (1, 0);  // background, pressed twice
    auto& c = rig.addCart (0, 1);  // visible, pressed once
    auto& d = rig.addCart (1, 1);  // background, never pressed
    auto& e = rig.addCart (2, 0);  // visible through a panel
    auto& looped = rig.addCart (2, 1);
    looped.playback.behaviorState = SettingState::override;
    looped.playback.behaviorOverride = CartBehavior::looped;
    auto& empty = *rig.model.getOrCreateCart (0, 5); // no file: never scheduled
    auto& resident = rig.addCart (3, 0);
    resident.analysisValid = false;
    rig.installFull (resident, 100)->lufsDb = -23.0f;
    rig.press (b, 2);
    rig.press (c);

    rig.scheduler.schedulePreloads();

    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", c.id }, { "head", a.id }, { "head", e.id },
                                             { "full", c.id }, { "full", a.id }, { "full", e.id }, { "full", looped.id },
                                             { "head", b.id }, { "head", d.id },
                                             { "full", b.id }, { "full", d.id } }));
    EXPECT_EQ (rig.queue.jobs[0].maxHeadFrames, 96000);
    EXPECT_EQ (rig.queue.jobs[0].threshold, 30.0);
    EXPECT_EQ (rig.residency.submittedCount(), 11);
    EXPECT_EQ (rig.residency.preloadState (a.id), PadResidency::stateLoading);
    EXPECT_EQ (rig.residency.preloadState (empty.id), 0);
    EXPECT_TRUE (rig.scheduler.isFullInFlight (c.id));
    EXPECT_EQ (rig.status.text, "Preparing Cue Pads...");

    // A resident cart is not scheduled; its levels were taken from its buffer.
    EXPECT_TRUE (resident.analysisValid);
    EXPECT_EQ (resident.lufsDb, -23.0f);
    EXPECT_EQ (resident.suggestedGainDb, 0.0f);

    EXPECT_EQ (rig.linesStarting ("[preload.mode]"),
               juce::StringArray ({ "[preload.mode] v10Compiled=1 residency=0 gateRunning=0 disableLegacyPreload=1 effectiveLegacyPreload=ON",
                                    "[preload.mode] WARNING: forced legacy-preload suppression requested but the v10 residency lane is NOT active -> IGNORED; legacy preload kept (would otherwise starve Cue Pad instant playback)." }));
    EXPECT_EQ (rig.linesStarting ("[hotstart] head job scheduled")[0],
               "[hotstart] head job scheduled cartId=" + juce::String (c.id) + " path=cue" + juce::String (c.id) + ".wav");
    EXPECT_TRUE (rig.linesStarting ("[preload] schedule").isEmpty());
    EXPECT_TRUE (rig.linesStarting ("[preload.headgate]").isEmpty()); // no budget known

    // In-flight fulls are not submitted again; heads are (they have no in-flight set).
    rig.queue.jobs.clear();
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", c.id }, { "head", a.id }, { "head", e.id }, { "head", b.id }, { "head", d.id } }));
    EXPECT_EQ (rig.linesStarting ("[preload.mode]").size(), 2); // logged only when the mode changes
}

// With the planner path on, the carts the planner holds cues for are its own;
// a cart whose file is not in the media library (no planner cue) is still
// preloaded here, so its pad shows a preload badge.
TEST (PreloadScheduler, PlannerPathTakesOverTheCartsItServes)
{
    ResidencyRig rig;
    auto& inLibrary = rig.addCart (0, 0);
    auto& outside = rig.addCart (0, 1);
    rig.planner.built = true;
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.jobs.size(), 4u); // built but no host attached: still preloading both

    rig.queue.jobs.clear();
    rig.scheduler.resetForSetSwitch();
    rig.residency.setPreloadState (inLibrary.id, 0);
    rig.residency.setPreloadState (outside.id, 0);
    rig.planner.attached = true;
    rig.planner.served = { inLibrary.id };
    EXPECT_TRUE (rig.scheduler.isPlannerPathActive());
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", outside.id }, { "full", outside.id } }));
    EXPECT_EQ (rig.residency.preloadState (inLibrary.id), 0);
    EXPECT_EQ (rig.residency.padReadinessTag (outside.id), PadResidency::tagLoading);

    // Once the planner serves every cart, nothing is left for this path.
    rig.queue.jobs.clear();
    rig.scheduler.resetForSetSwitch();
    rig.planner.served = { inLibrary.id, outside.id };
    rig.scheduler.schedulePreloads();
    EXPECT_TRUE (rig.queue.jobs.empty());
    EXPECT_EQ (rig.linesStarting ("[preload.mode]").joinIntoString ("\n"),
               "[preload.mode] v10Compiled=1 residency=1 gateRunning=0 disableLegacyPreload=1 effectiveLegacyPreload=ON\n"
               "[preload.mode] WARNING: forced legacy-preload suppression requested but the v10 residency lane is NOT active -> IGNORED; legacy preload kept (would otherwise starve Cue Pad instant playback).\n"
               "[preload.mode] v10Compiled=1 residency=1 gateRunning=1 disableLegacyPreload=1 effectiveLegacyPreload=OFF");
}

// A cue longer than a whole decode may hold gets its head, never a full
// decode (which could only be refused, again at every plan).
TEST (PreloadScheduler, ACueTooLongToHoldWholeGetsNoFullDecode)
{
    ScopedWholeDecodeLimit limit (ScopedWholeDecodeLimit::stereoSeconds (60.0, 48000.0));
    ResidencyRig rig;
    auto& fits = rig.addCart (0, 0, 60000);
    auto& tooLong = rig.addCart (0, 1, 60001);
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", fits.id }, { "head", tooLong.id }, { "full", fits.id } }));
}

// A full decode refused as too long to hold is no failure: the pad does not
// show "!", a voice playing from the head plays on (only its hand-off goes),
// one line says why, and later plans do not queue the same decode again
// until the file changes, the Set is switched or, when it was refused for
// the memory whole decodes held, memory has been given back. A cue whose
// length is not known yet (a plain file, estimated 0) is queued and refused
// the same way.
TEST (PreloadScheduler, AFullDecodeTooLongToHoldIsNoFailure)
{
    ResidencyRig rig;
    auto& plain = rig.addCart (0, 0, 0); // length unknown
    auto& library = rig.addCart (0, 1);
    const juce::File plainFile (plain.filePath);
    rig.scheduler.schedulePreloads();
    ASSERT_EQ (rig.queue.sequence(), jobs ({ { "head", plain.id }, { "head", library.id }, { "full", plain.id }, { "full", library.id } }));

    // The plain file's head plays and waits for its full buffer.
    auto head = makeTestBuffer (960, plainFile);
    head->isHead = true;
    head->headFrames = 960;
    rig.cache.installHead (plain.id, std::move (head));
    rig.engine.playing.insert (plain.id);
    rig.engine.requests.push_back ({ plain.id, 3, 7 });
    rig.hotStart.registerHotStartHeadTrigger();
    ASSERT_TRUE (rig.hotStart.hasPendingHandoff (plain.id));

    const auto tooLong = [&] (const Cart& cart, bool now, const juce::String& reason) {
        auto r = fullResult (cart, nullptr, rig.queue.gen);
        r.tooLongToHold = true;
        r.tooLongNow = now;
        r.reason = reason;
        rig.scheduler.handleFullDecodeResult (std::move (r));
    };
    const juce::String lengthReason = "audio too long to hold in memory (2:00:00 of audio needs 2637 MB, the limit is 1024 MB): "
                                      + plainFile.getFullPathName();
    tooLong (plain, false, lengthReason);
    EXPECT_EQ (rig.residency.preloadState (plain.id), 0);
    EXPECT_EQ (rig.residency.padReadinessTag (plain.id), PadResidency::tagHead);
    EXPECT_FALSE (rig.hotStart.hasPendingHandoff (plain.id));
    EXPECT_TRUE (rig.engine.posted.empty());
    EXPECT_TRUE (rig.engine.isCartPlaying (plain.id));
    EXPECT_EQ (rig.linesStarting ("[preload] full decode not held").joinIntoString ("\n"),
               "[preload] full decode not held cartId=" + juce::String (plain.id) + " reason=" + lengthReason);
    EXPECT_EQ (rig.linesStarting ("[hotstart] handoff dropped").joinIntoString ("\n"),
               "[hotstart] handoff dropped reason=too-long-to-hold cartId=" + juce::String (plain.id));

    // Refused for the memory held now: a later plan tries again only once
    // some has been given back.
    auto others = WholeDecodeLimit::reserve (1u << 20);
    ASSERT_TRUE (others);
    tooLong (library, true, "audio too long to hold in memory now (1:00 of audio needs 22 MB, whole decodes hold ...)");
    EXPECT_EQ (rig.residency.padReadinessTag (library.id), PadResidency::tagNone);
    EXPECT_TRUE (rig.scheduler.wasRefusedTooLong (plain.id));
    EXPECT_TRUE (rig.scheduler.wasRefusedTooLong (library.id));

    rig.queue.jobs.clear();
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", library.id } }));

    others.release();
    rig.queue.jobs.clear();
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", library.id }, { "full", library.id } }));
    EXPECT_FALSE (rig.scheduler.wasRefusedTooLong (library.id));

    // Another file on the pad is decoded; so is every cue after a Set switch.
    plain.filePath = rig.folder.getChildFile ("other.wav").getFullPathName();
    rig.queue.jobs.clear();
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", library.id }, { "full", plain.id } }));
    tooLong (plain, false, lengthReason);
    rig.scheduler.resetForSetSwitch();
    EXPECT_FALSE (rig.scheduler.wasRefusedTooLong (plain.id));
    rig.queue.jobs.clear();
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", plain.id }, { "head", library.id }, { "full", plain.id }, { "full", library.id } }));
}

TEST (PreloadScheduler, BacklogCapAutoTunesToTheVisibleCarts)
{
    ScopedSettings settings;
    ResidencyRig rig;
    rig.scheduler.setSettings (settings.store.get());
    rig.hotStart.setPolicy ({ false, 30, 2000, 15 }); // full jobs only
    for (int slot = 0; slot < 300; ++slot)
        rig.addCart (0, slot);

    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.linesStarting ("[preload] cap").joinIntoString ("\n"),
               "[preload] cap auto-tuned visible=300 configured=128 effective=600");
    EXPECT_EQ (rig.queue.jobs.size(), 300u);
    EXPECT_FALSE (rig.scheduler.isRetryNudgeArmed());
}

TEST (PreloadScheduler, TheCapDropsJobsAndArmsOneRetryNudge)
{
    ScopedSettings settings;
    ASSERT_TRUE (settings.store->setInt (PreloadScheduler::backlogCapKey, 3)); // raised to 8
    ResidencyRig rig;
    rig.scheduler.setSettings (settings.store.get());
    rig.hotStart.setPolicy ({ false, 30, 2000, 15 });
    rig.wall.active = 3;
    for (int slot = 0; slot < 20; ++slot)
        rig.addCart (0, slot);

    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.jobs.size(), 8u);
    EXPECT_TRUE (rig.linesStarting ("[preload] cap").isEmpty());
    EXPECT_EQ (rig.linesStarting ("[preload] schedule").joinIntoString ("\n"),
               "[preload] schedule visible=0 background=20 cap=8 submitted=8 dropped=12 deferred=0 cooldownDeferred=0 demoted=0");
    ASSERT_EQ (rig.delayed.size(), 1u);
    EXPECT_EQ (rig.delayedMs[0], 3000);

    rig.scheduler.schedulePreloads(); // armed already: no second timer
    EXPECT_EQ (rig.queue.jobs.size(), 16u);
    EXPECT_EQ (rig.delayed.size(), 1u);

    // The nudge re-plans: the last 4 carts, nothing dropped, not armed again.
    rig.queue.jobs.clear();
    rig.delayed[0]();
    EXPECT_EQ (rig.queue.jobs.size(), 4u);
    EXPECT_EQ (rig.delayed.size(), 1u);
    EXPECT_FALSE (rig.scheduler.isRetryNudgeArmed());

    // A nudge armed before the worker was cancelled does nothing.
    rig.scheduler.armPreloadRetryNudge();
    ASSERT_EQ (rig.delayed.size(), 2u);
    rig.queue.jobs.clear();
    rig.queue.cancelAll();
    rig.delayed[1]();
    EXPECT_TRUE (rig.queue.jobs.empty());
    EXPECT_FALSE (rig.scheduler.isRetryNudgeArmed());
}

TEST (PreloadScheduler, HeadGatingKeepsFullDecodesUnderTheCeiling)
{
    ResidencyRig rig;
    rig.budget = 10u << 20;
    auto& resident = rig.addCart (0, 0, 0);
    rig.installFull (resident, 9 * ResidencyRig::frames1MiB); // 9 MiB resident
    auto& gated = rig.addCart (0, 1, 2731);                 // 1,048,704 bytes
    auto& looped = rig.addCart (0, 2, 2731);
    looped.playback.behaviorState = SettingState::override;
    looped.playback.behaviorOverride = CartBehavior::looped;
    auto& playing = rig.addCart (0, 3, 2731);
    rig.engine.playing.insert (playing.id);

    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "head", gated.id }, { "head", playing.id }, { "full", looped.id }, { "full", playing.id } }));
    EXPECT_EQ (rig.linesStarting ("[preload.headgate]").joinIntoString ("\n"),
               "[preload.headgate] visible=3 bg=0 admittedFullMB=2 headGated=1 residentFullMB=9 ceilingMB=9");
    EXPECT_TRUE (rig.linesStarting ("[preload] schedule").isEmpty()); // gating alone is not worth the line
}

TEST (PreloadScheduler, DemotionCampaignDemotesTheLeastUsedTwelve)
{
    ResidencyRig rig;
    rig.budget = 14u << 20;
    std::vector<Cart*> carts;
    for (int slot = 0; slot < 14; ++slot)
    {
        auto& cart = rig.addCart (0, slot, 10000); // estimated 3.84 MB: ranked Head
        rig.installFull (cart);
        carts.push_back (&cart);
    }
    rig.press (*carts[3], 3);
    rig.press (*carts[9], 1);

    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.linesStarting ("[preload] schedule").joinIntoString ("\n"),
               "[preload] schedule visible=0 background=0 cap=128 submitted=0 dropped=0 deferred=0 cooldownDeferred=0 demoted=12");
    for (auto* cart : carts)
    {
        const bool kept = cart == carts[3] || cart == carts[9];
        EXPECT_EQ (rig.cache.findFull (cart->id) != nullptr, kept) << cart->id;
        EXPECT_EQ (rig.scheduler.wasDemoted (cart->id), ! kept) << cart->id;
        EXPECT_EQ (rig.cache.findHead (cart->id) != nullptr, ! kept) << cart->id;
    }
    EXPECT_EQ (rig.delayed.size(), 1u); // demotions arm the retry nudge
}

TEST (PreloadScheduler, DemotedBackgroundCartCoolsDownAcrossTheCounterWrap)
{
    ResidencyRig rig;
    auto& cart = rig.addCart (0, 0);
    rig.installFull (cart);
    rig.clock = 0xFFFFFFFFu - 10000u;
    rig.wall.active = 0;
    rig.scheduler.runPreloadDemoteQa();
    ASSERT_TRUE (rig.scheduler.wasDemoted (cart.id));
    ASSERT_EQ (rig.cache.findFull (cart.id), nullptr);
    rig.wall.active = 1; // the cart is in the background now

    rig.clock += 30000; // wraps to 19999: 30 s after the demotion
    rig.scheduler.schedulePreloads();
    EXPECT_TRUE (rig.queue.jobs.empty());
    EXPECT_EQ (rig.linesStarting ("[preload] schedule").joinIntoString ("\n"),
               "[preload] schedule visible=0 background=1 cap=128 submitted=0 dropped=0 deferred=0 cooldownDeferred=1 demoted=0");
    EXPECT_FALSE (rig.scheduler.isRetryNudgeArmed()); // a cool-down alone does not nudge

    rig.clock += 15000; // 45 s after
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "full", cart.id } }));

    // A visible cart is not held back by its cool-down.
    ResidencyRig visibleRig;
    auto& v = visibleRig.addCart (0, 0);
    visibleRig.installFull (v);
    visibleRig.scheduler.runPreloadDemoteQa();
    visibleRig.clock += 1000;
    visibleRig.scheduler.schedulePreloads();
    EXPECT_EQ (visibleRig.queue.sequence(), jobs ({ { "full", v.id } }));
}

TEST (PreloadScheduler, OverBudgetEvictionStopsAtTheTargetOrSixteen)
{
    struct Case
    {
        const char* name;
        uint64_t budget;
        bool overBudget;
        int expectedEvicted;
        const char* expectedLine;
    };
    const Case cases[] = {
        { "not over budget", 10u << 20, false, 0, nullptr },
        { "no budget", 0, true, 0, nullptr },
        { "already under the target", 30u << 20, true, 0, nullptr },
        { "three reach the target", 21300000, true, 3,
          "[preload.evict] over-budget legacy demote evicted=3 residentFullMB=17 totalMB=22 ceilingMB=19 candidates=19" },
        { "at most sixteen", 10u << 20, true, 16,
          "[preload.evict] over-budget legacy demote evicted=16 residentFullMB=4 totalMB=31 ceilingMB=9 candidates=19" },
    };
    for (const auto& tc : cases)
    {
        ResidencyRig rig;
        std::vector<Cart*> carts;
        for (int slot = 0; slot < 20; ++slot)
        {
            auto& cart = rig.addCart (0, slot);
            rig.installFull (cart);
            carts.push_back (&cart);
        }
        // The most used cart is demoted last; a playing buffer is no candidate.
        rig.press (*carts[0], 5);
        rig.cache.findFull (carts[1]->id)->activeVoices.store (1);

        rig.scheduler.evictOverBudgetPreloads (tc.overBudget, tc.budget);
        const auto lines = rig.linesStarting ("[preload.evict]");
        int evicted = 0;
        for (auto* cart : carts)
            evicted += rig.scheduler.wasDemoted (cart->id) ? 1 : 0;
        EXPECT_EQ (evicted, tc.expectedEvicted) << tc.name;
        EXPECT_FALSE (rig.scheduler.wasDemoted (carts[0]->id)) << tc.name;
        EXPECT_FALSE (rig.scheduler.wasDemoted (carts[1]->id)) << tc.name;
        if (tc.expectedLine == nullptr)
            EXPECT_TRUE (lines.isEmpty()) << tc.name;
        else
            EXPECT_EQ (lines.joinIntoString ("\n"), tc.expectedLine) << tc.name;
        rig.cache.findFull (carts[1]->id)->activeVoices.store (0);
    }
}

// A cue whose whole decode is more than the cache's budget can hold (ten
// seconds of stereo, 3.7 MB, against a budget of 2 MB), decoded whole once
// and then demoted for the budget, is not decoded whole again, by a plan
// (while it plays, which passes the plan's gate) or by its press, until the
// budget can hold it: no whole decode is queued, and its pad does not show
// it loading. Pressed, it plays to its end from the head cut from its
// buffer and the stream of its file: every frame of the cue, rendered, is
// its whole decode's. Once the budget holds it, a plan decodes it whole.
TEST (PreloadScheduler, ACueDemotedForTheBudgetPlaysFromItsStreamAndIsNotDecodedWholeAgain)
{
    constexpr int rate = 48000;
    constexpr int frames = rate * 10;
    constexpr uint64_t budget = 2u << 20;
    TempFolder files;
    ResidencyRig rig;
    rig.budget = budget;
    auto& cart = rig.addCart (0, 0, 10000);
    cart.filePath = files.file ("long.wav").getFullPathName();
    const juce::File file (cart.filePath);
    ASSERT_TRUE (writeToneWav (file, 2, rate, frames, 0.1f));
    auto formats = makeProgramAudioFormatManager();
    const auto whole = decodeFullBuffer (*formats, file, rate);
    ASSERT_NE (whole, nullptr);
    ASSERT_EQ (whole->audio.getNumSamples(), frames);

    const auto wholeDecodesQueued = [&]
    {
        int n = 0;
        for (const auto& job : rig.queue.jobs)
            n += job.cartId == cart.id && (job.kind == "full" || job.kind == "urgent") ? 1 : 0;
        return n;
    };

    // Decoded whole once (for a press while it played from its head), then
    // demoted for the budget.
    rig.engine.playing.insert (cart.id);
    rig.scheduler.requestUrgentFullDecode (cart);
    ASSERT_EQ (wholeDecodesQueued(), 1);
    auto decoded = std::make_unique<SampleBuffer>();
    decoded->audio.makeCopyOf (whole->audio);
    decoded->sampleRate = rate;
    decoded->sourceFile = file;
    rig.scheduler.handleFullDecodeResult (fullResult (cart, std::move (decoded), rig.queue.gen));
    ASSERT_NE (rig.cache.findFull (cart.id), nullptr);
    rig.engine.playing.clear();
    rig.scheduler.evictOverBudgetPreloads (true, budget);
    ASSERT_EQ (rig.cache.findFull (cart.id), nullptr);
    ASSERT_NE (rig.cache.findHead (cart.id), nullptr);
    EXPECT_TRUE (rig.scheduler.isHeldBackForBudget (cart.id));

    // Plans and presses while it plays, later than the cool-down: no whole
    // decode.
    rig.queue.jobs.clear();
    rig.engine.playing.insert (cart.id);
    for (int round = 0; round < 3; ++round)
    {
        rig.clock += PreloadScheduler::kDemoteCooldownMs + 1000;
        rig.scheduler.schedulePreloads();
        rig.scheduler.requestUrgentFullDecode (cart);
    }
    EXPECT_EQ (wholeDecodesQueued(), 0);
    EXPECT_NE (rig.residency.padReadinessTag (cart.id), PadResidency::tagLoading);
    EXPECT_EQ (rig.linesStarting ("[preload] full decode held back for the budget cartId=" + juce::String (cart.id)).size(), 3);

    // Pressed: from the head cut from its buffer, and the stream of its file.
    {
        auto* head = rig.cache.findHead (cart.id);
        ASSERT_NE (head, nullptr);
        ASSERT_FALSE (head->headIsWholeCue);
        TailStreamer streamer;
        auto* tail = streamer.open (file, *head, cart.trimStartMs, cart.trimEndMs);
        ASSERT_NE (tail, nullptr);
        CoreRig engine (rate, 2, 256);
        auto command = trigger (cart.id, head);
        command.tail = tail;
        ASSERT_TRUE (engine.post (command));
        int rendered = 0;
        while ((rendered == 0 || engine.core.isCartPlaying (cart.id)) && rendered < 2 * frames)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return streamer.isCaughtUp (256); }));
            engine.render (256);
            rendered += 256;
        }
        EXPECT_FALSE (engine.core.isCartPlaying (cart.id)) << "the cue ended";
        engine.render (engine.core.limiter.lookaheadFrames + 256);
        int lastSounding = -1, wrong = 0;
        for (int f = 0; f < frames + 256; ++f)
        {
            const float expected = f < frames ? whole->audio.getSample (0, f) : 0.0f;
            wrong += std::abs (engine.at (0, f) - expected) > 1.0e-4f ? 1 : 0;
            if (engine.at (0, f) != 0.0f)
                lastSounding = f;
        }
        EXPECT_EQ (wrong, 0) << "rendered frames unlike the whole decode";
        EXPECT_GE (lastSounding, frames - 10) << "played to its end";
        EXPECT_LT (lastSounding, frames);
        EXPECT_EQ (wholeDecodesQueued(), 0);
    }

    // The budget grows: the next plan decodes it whole.
    rig.budget = 16u << 20;
    rig.scheduler.schedulePreloads();
    EXPECT_EQ (wholeDecodesQueued(), 1);
    EXPECT_FALSE (rig.scheduler.isHeldBackForBudget (cart.id));
}

TEST (PreloadScheduler, FullResultsInstallOrFailOrAreDropped)
{
    ResidencyRig rig;
    auto& cart = rig.addCart (0, 0);
    auto& replaced = rig.addCart (0, 1);
    rig.scheduler.requestUrgentFullDecode (cart);
    rig.scheduler.requestUrgentFullDecode (cart); // pressed twice: one urgent decode
    rig.scheduler.requestUrgentFullDecode (replaced);
    EXPECT_EQ (rig.queue.sequence(), jobs ({ { "urgent", cart.id }, { "urgent", replaced.id } }));
    EXPECT_EQ (rig.residency.submittedCount(), 2);

    // A result of an older generation is ignored entirely.
    rig.scheduler.handleFullDecodeResult (fullResult (cart, makeTestBuffer (1000, juce::File (cart.filePath)), rig.queue.gen - 1));
    EXPECT_EQ (rig.residency.completedCount(), 0);
    EXPECT_FALSE (rig.residency.isDirty());
    EXPECT_TRUE (rig.scheduler.isUrgentInFlight (cart.id));

    // The file of a pad replaced meanwhile: nothing installed.
    auto stale = fullResult (replaced, makeTestBuffer (1000, juce::File (replaced.filePath)), rig.queue.gen);
    replaced.filePath = rig.folder.getChildFile ("new.wav").getFullPathName();
    rig.scheduler.handleFullDecodeResult (std::move (stale));
    EXPECT_EQ (rig.cache.findFull (replaced.id), nullptr);
    EXPECT_FALSE (rig.scheduler.isFullInFlight (replaced.id));
    EXPECT_EQ (rig.residency.completedCount(), 1);

    // A failure shows tag 4, even with a head resident.
    auto head = makeTestBuffer (500, juce::File (cart.filePath));
    head->isHead = true;
    rig.cache.installHead (cart.id, std::move (head));
    rig.scheduler.handleFullDecodeResult (fullResult (cart, nullptr, rig.queue.gen));
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 4);
    EXPECT_FALSE (rig.scheduler.isUrgentInFlight (cart.id));
    EXPECT_TRUE (rig.residency.isDirty());

    // Success: installed, levels filled, state cleared. A duplicate of the
    // decode (the urgent job that found the preload of the same cue
    // running) only completes its job: no failure, still in flight.
    rig.residency.noteSubmitted(); // the preload queued when the file was assigned
    rig.scheduler.noteFullQueued (cart.id);
    rig.scheduler.requestUrgentFullDecode (cart);
    auto duplicate = fullResult (cart, nullptr, rig.queue.gen);
    duplicate.duplicate = true;
    rig.scheduler.handleFullDecodeResult (std::move (duplicate));
    EXPECT_TRUE (rig.scheduler.isUrgentInFlight (cart.id));
    EXPECT_NE (rig.residency.padReadinessTag (cart.id), 4);
    auto decoded = makeTestBuffer (1000, juce::File (cart.filePath));
    decoded->lufsDb = -18.0f;
    decoded->truePeakDb = -2.0f;
    rig.scheduler.handleFullDecodeResult (fullResult (cart, std::move (decoded), rig.queue.gen));
    ASSERT_NE (rig.cache.findFull (cart.id), nullptr);
    EXPECT_EQ (rig.residency.padReadinessTag (cart.id), 3);
    EXPECT_TRUE (cart.analysisValid);
    EXPECT_EQ (cart.lufsDb, -18.0f);
    EXPECT_EQ (rig.residency.submittedCount() - rig.residency.completedCount(), 0);
}

TEST (PreloadScheduler, QaDemoteChord)
{
    using juce::ModifierKeys;
    const int all = ModifierKeys::ctrlModifier | ModifierKeys::altModifier | ModifierKeys::shiftModifier;
    EXPECT_TRUE (isPreloadDemoteQaChord (juce::KeyPress ('D', all, 0)));
    EXPECT_TRUE (isPreloadDemoteQaChord (juce::KeyPress ('d', all, 0)));
    EXPECT_FALSE (isPreloadDemoteQaChord (juce::KeyPress ('D', ModifierKeys::ctrlModifier | ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (isPreloadDemoteQaChord (juce::KeyPress ('E', all, 0)));

    {
        ResidencyRig rig;
        rig.wall.active = 9;
        rig.scheduler.runPreloadDemoteQa();
        EXPECT_EQ (rig.log.lines().joinIntoString ("\n"), "[preload.metrics] qa-demote status=no-active-bank");
    }
    {
        ResidencyRig rig;
        auto& looped = rig.addCart (0, 0);
        looped.playback.behaviorState = SettingState::override;
        looped.playback.behaviorOverride = CartBehavior::looped;
        rig.installFull (looped);
        rig.scheduler.runPreloadDemoteQa();
        EXPECT_EQ (rig.log.lines().joinIntoString ("\n"), "[preload.metrics] qa-demote status=no-eligible-cart");

        auto& plain = rig.addCart (0, 1);
        rig.installFull (plain);
        rig.hotStart.setPolicy ({ false, 30, 2000, 15 });
        rig.scheduler.runPreloadDemoteQa();
        EXPECT_EQ (rig.log.count ("[preload.metrics] qa-demote status=no-eligible-cart"), 2);
    }
    {
        ResidencyRig rig;
        auto& playing = rig.addCart (0, 0);
        auto& next = rig.addCart (0, 1);
        auto& third = rig.addCart (0, 2);
        rig.installFull (playing)->activeVoices.store (1);
        rig.installFull (next, 2 * ResidencyRig::frames1MiB);
        rig.installFull (third);
        rig.scheduler.runPreloadDemoteQa();
        EXPECT_EQ (rig.log.lines().joinIntoString ("\n"),
                   "[preload.metrics] qa-demote cartId=" + juce::String (playing.id) + " status=protectedFullPlaying\n"
                   "[preload.metrics] qa-demote cartId=" + juce::String (next.id)
                       + " status=demoted fullBytesMBBefore=4 fullBytesMBAfter=2 headBytesMB=0 retiredBytesMB=2");
        EXPECT_NE (rig.cache.findFull (third.id), nullptr); // one cart per press
        EXPECT_EQ (rig.wall.padRefreshes, 1);
        rig.cache.findFull (playing.id)->activeVoices.store (0);
    }
}

TEST (PreloadScheduler, SetSwitchAndRateChangeClearTheBookkeeping)
{
    ResidencyRig rig;
    auto& cart = rig.addCart (0, 0);
    rig.installFull (cart);
    rig.press (cart);
    rig.scheduler.requestUrgentFullDecode (cart);
    rig.status.text = "Preparing Cue Pads...";
    rig.engine.requests.push_back ({ cart.id, 3, 7 });
    rig.hotStart.registerHotStartHeadTrigger(); // posted at once: full resident, but not playing
    rig.engine.requests.push_back ({ cart.id, 3, 8 });
    rig.cache.evict (cart.id);
    rig.hotStart.registerHotStartHeadTrigger();
    ASSERT_TRUE (rig.hotStart.hasPendingHandoff (cart.id));

    rig.scheduler.onDeviceStarted (48000.5); // not a rate change
    EXPECT_TRUE (rig.hotStart.hasPendingHandoff (cart.id));
    EXPECT_EQ (rig.queue.gen, 0);

    rig.scheduler.onDeviceStarted (44100.0);
    EXPECT_FALSE (rig.hotStart.hasPendingHandoff (cart.id));
    EXPECT_FALSE (rig.scheduler.isUrgentInFlight (cart.id));
    EXPECT_EQ (rig.queue.gen, 1);
    EXPECT_EQ (rig.queue.rate, 44100.0);
    EXPECT_EQ (rig.residency.deviceRate(), 44100.0);
    EXPECT_EQ (rig.queue.jobs.back().kind, "full"); // re-planned at the new rate
    EXPECT_EQ (rig.queue.jobs[rig.queue.jobs.size() - 2].maxHeadFrames, 88200);

    rig.scheduler.resetForSetSwitch();
    EXPECT_EQ (rig.residency.submittedCount(), 0);
    EXPECT_EQ (rig.residency.cartUsageScore (cart.id), 0.0f);
    EXPECT_EQ (rig.residency.preloadState (cart.id), 0);
    EXPECT_FALSE (rig.scheduler.isFullInFlight (cart.id));
    EXPECT_EQ (rig.status.text, "");
    EXPECT_EQ (rig.queue.gen, 2);

    // A library reset also empties the disk cache and the hand-offs, but keeps usage.
    TempFolder diskCache;
    rig.cache.setDiskCacheFolder (diskCache.path());
    const auto entry = diskCache.file ("audio/0123456789abcdef.pcm");
    ASSERT_TRUE (entry.getParentDirectory().createDirectory());
    ASSERT_TRUE (entry.replaceWithText ("cached audio"));
    ASSERT_GT (rig.cache.diskCacheBytes(), 0u);
    rig.press (cart);
    rig.scheduler.requestUrgentFullDecode (cart);
    rig.engine.requests.push_back ({ cart.id, 1, 1 });
    rig.hotStart.registerHotStartHeadTrigger();
    rig.scheduler.resetForLibraryReset();
    EXPECT_FALSE (rig.hotStart.hasPendingHandoff (cart.id));
    EXPECT_FALSE (rig.scheduler.isUrgentInFlight (cart.id));
    EXPECT_EQ (rig.residency.preloadState (cart.id), 0);
    EXPECT_EQ (rig.residency.submittedCount(), 0);
    EXPECT_GT (rig.residency.cartUsageScore (cart.id), 0.0f);
    EXPECT_EQ (rig.queue.gen, 3);
    EXPECT_FALSE (entry.exists());
    EXPECT_EQ (rig.cache.diskCacheBytes(), 0u);
    rig.cache.setDiskCacheFolder ({});
}
// A cue found shorter than the hot-start threshold gets no head job again, in
// any Set and for any pad of the same file and trim (even when its result came
// back in an older generation); another trim, a policy change or a library
// reset asks again.
TEST (PreloadScheduler, CuesTooShortForAHeadAreNotDecodedAgain)
{
    ResidencyRig rig;
    auto& shortCue = rig.addCart (0, 0);
    auto& samePath = rig.addCart (0, 1);
    samePath.filePath = shortCue.filePath;
    auto& trimmed = rig.addCart (0, 2);
    trimmed.filePath = shortCue.filePath;
    trimmed.trimStartMs = 500;
    auto headJobs = [&] {
        rig.queue.jobs.clear();
        rig.scheduler.schedulePreloads();
        std::vector<int> ids;
        for (const auto& job : rig.queue.jobs)
            if (job.kind == "head")
                ids.push_back (job.cartId);
        std::sort (ids.begin(), ids.end());
        return ids;
    };
    const std::vector<int> all { shortCue.id, samePath.id, trimmed.id };
    ASSERT_EQ (headJobs(), all);

    auto reportShort = [&] {
        PreloadWorker::Result skipped;
        skipped.cartId = shortCue.id;
        skipped.file = juce::File (canonicalisePathKey (shortCue.filePath));
        skipped.kind = preloadJobHead;
        skipped.skippedBelowThreshold = true;
        skipped.generation = rig.queue.gen;
        rig.scheduler.resetForSetSwitch(); // the result arrives a generation late
        rig.hotStart.handleHeadDecodeResult (std::move (skipped));
    };
    reportShort();
    EXPECT_EQ (headJobs(), std::vector<int> { trimmed.id });
    rig.scheduler.resetForSetSwitch();
    EXPECT_EQ (headJobs(), std::vector<int> { trimmed.id });

    rig.hotStart.setPolicy (rig.hotStart.policy());
    EXPECT_EQ (headJobs(), all);
    reportShort();
    rig.scheduler.resetForLibraryReset();
    EXPECT_EQ (headJobs(), all);
}

// Voices playing heads of the Set being left keep waiting for their full
// buffers across switches: one carried decode per file (a job id of its own,
// which no cart of the next Set has) that later switches leave running; its
// result, whatever the generation, hands every waiting voice over, and a
// failed one hands none.
TEST (PreloadScheduler, HeadVoicesOfTheSetBeingLeftMoveOntoTheirFullBufferAcrossSwitches)
{
    ResidencyRig rig;
    auto& first = rig.addCart (0, 0);
    auto& second = rig.addCart (0, 1);
    auto& other = rig.addCart (0, 2);
    second.filePath = first.filePath; // one file, two pads
    for (const auto* cart : { &first, &second, &other })
    {
        rig.engine.playing.insert (cart->id);
        rig.engine.requests.push_back ({ cart->id, 4 + cart->slot, 9u + (uint32_t) cart->slot });
    }
    rig.hotStart.registerHotStartHeadTrigger();
    for (const auto* cart : { &first, &second, &other })
    {
        rig.scheduler.requestUrgentFullDecode (*cart);
        ASSERT_TRUE (rig.hotStart.hasPendingHandoff (cart->id));
    }
    const auto shared = juce::File (canonicalisePathKey (first.filePath));
    const auto otherFile = juce::File (canonicalisePathKey (other.filePath));

    auto carriedJobs = [&] {
        std::vector<FakeQueue::Job> out;
        for (const auto& job : rig.queue.jobs)
            if (job.kind == "carried")
                out.push_back (job);
        return out;
    };
    rig.scheduler.resetForSetSwitch();
    EXPECT_EQ (rig.hotStart.pendingHandoffCount(), 0u);
    auto jobs = carriedJobs();
    ASSERT_EQ (jobs.size(), 2u) << "one decode per file";
    EXPECT_EQ (jobs[0].cartId, -1);
    EXPECT_EQ (jobs[0].file, shared);
    EXPECT_EQ (jobs[1].cartId, -2);
    EXPECT_EQ (jobs[1].file, otherFile);

    // Later switches leave the carried decodes running: nothing queued again.
    rig.scheduler.resetForSetSwitch();
    rig.scheduler.resetForSetSwitch();
    EXPECT_EQ (carriedJobs().size(), 2u);
    EXPECT_EQ (rig.scheduler.carriedDecodeCount(), 2u);

    auto result = [&] (int jobId, const juce::File& file, bool decoded) {
        PreloadWorker::Result r;
        r.cartId = jobId;
        r.file = file;
        r.buffer = decoded ? makeTestBuffer (4800, file) : nullptr;
        r.generation = rig.queue.gen - 2; // queued two switches ago
        r.kind = preloadJobFull;
        r.carried = true;
        return r;
    };
    rig.scheduler.handleFullDecodeResult (result (-2, otherFile, false));
    EXPECT_TRUE (rig.engine.posted.empty()) << "a failed decode hands nothing over";
    EXPECT_EQ (rig.cache.findFull (-2), nullptr);

    rig.scheduler.handleFullDecodeResult (result (-1, shared, true));
    auto* buffer = rig.cache.findFull (-1);
    ASSERT_NE (buffer, nullptr);
    ASSERT_EQ (rig.engine.posted.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (rig.engine.posted[i].voiceIndex, 4 + (int) i);
        EXPECT_EQ (rig.engine.posted[i].token, 9u + (uint32_t) i);
        EXPECT_EQ (rig.engine.posted[i].buffer, buffer);
    }
    EXPECT_EQ (rig.scheduler.carriedDecodeCount(), 0u);
    EXPECT_EQ (rig.cache.findFull (first.id), nullptr) << "no cart of the next Set gets the buffer";

    // A second delivery of the same job (or one of a reset) is ignored; the
    // next switch retires the buffer like any other.
    rig.scheduler.handleFullDecodeResult (result (-1, shared, true));
    EXPECT_EQ (rig.engine.posted.size(), 2u);
    rig.scheduler.resetForSetSwitch();
    EXPECT_EQ (rig.cache.findFull (-1), nullptr);
    EXPECT_EQ (rig.scheduler.carriedDecodeCount(), 0u);
}

} // namespace plinova::test
