// Cart edits reach the planner: a trim edit registers the cart's cue again,
// a change of its loop flag resyncs it, clearing the pad removes it, and
// with planner.editRearmProbe on every such edit is logged and watched.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "cartwall/editor/CartEditorComponent.h"
#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/SettingsTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class PlannerCartEdit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        logs = std::make_unique<test::LogCapture>(); // after the program's own logger

        // A library asset with its READY metadata: two seconds at 48 kHz.
        const auto file = appData.path().getChildFile ("kick.wav");
        ASSERT_TRUE (test::writeWav (file, test::makeSine (2, 96000, 48000.0, 440.0, 0.5f), 48000.0, 16));
        MediaAsset asset;
        asset.id = "a1";
        asset.title = "Kick";
        asset.original_filename = "kick.wav";
        asset.duration_ms = 2000;
        asset.sample_rate = 48000;
        asset.channels = 2;
        ASSERT_TRUE (test::insertLibraryAsset (main->mediaLibrary(), asset,
                                               { test::libraryVariant ("original_copy", file.getFullPathName()) }));
        ASSERT_TRUE (main->mediaLibrary().getDatabase().exec (
            "INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs, auto_trim_start, "
            "auto_trim_end, seek_safe, meta_version, updated_at) VALUES ('asset:a1', 1, 'a1', 96000, 48000.0, 2, -14.0, 0, 0, "
            "1, 2, '2025-01-15T12:00:00Z');"));

        auto* cart = main->setModel().getOrCreateCart (0, 0);
        cart->name = "Kick";
        cart->filePath = file.getFullPathName();
        cart->mediaAssetId = "a1";
        cartId = cart->id;
        main->feedPlannerAssignedCart (*cart, 0, 0);
        ASSERT_NE (main->plannerRuntime(), nullptr);
        ASSERT_TRUE (bound (cue));
        // As after a Set load: the planner runs and plans the active Bank.
        ASSERT_TRUE (main->plannerRuntime()->startPlanner());
        main->resyncPlannerTopology();
    }

    void TearDown() override
    {
        if (main->plannerRuntime() != nullptr)
            main->plannerRuntime()->holdDecodes (false);
        logs.reset();
        main.reset();
    }

    bool bound (uint64_t& cueId)
    {
        int32_t slot = -1;
        return main->plannerRuntime()->lookupCue (cartId, slot, cueId);
    }

    // Opens the editor on the pad, lets `change` edit the working cart, saves.
    template <typename Change>
    void edit (Change change)
    {
        main->editSlot (0, 0);
        ASSERT_NE (main->cueEditor(), nullptr);
        change (main->cueEditor()->workingCartForTest());
        main->cueEditor()->saveButtonRef().onClick();
    }

    juce::StringArray rearmLines() const { return logs->linesStartingWith ("[L8a edit-rearm]"); }

    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<test::LogCapture> logs;
    int32_t cartId = -1;
    uint64_t cue = 0;
};
} // namespace

TEST_F (PlannerCartEdit, EditsReRegisterTheCueAndTheProbeLogsAndWatchesThem)
{
    ASSERT_TRUE (main->settings().setBool ("planner.editRearmProbe", true));
    const auto id = juce::String (cartId);

    // A trim edit: a new cue for the new region, cold while the planner's
    // decodes are held.
    main->plannerRuntime()->holdDecodes (true);
    edit ([] (Cart& c) { c.trimStartMs = 500; });
    uint64_t trimmed = 0;
    ASSERT_TRUE (bound (trimmed));
    EXPECT_NE (trimmed, cue);
    auto lines = rearmLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("[L8a edit-rearm] cart=" + id + " changed=trim residBefore=")) << lines[0];
    EXPECT_TRUE (lines[0].contains (" feedAssign=1 loopResync=0 ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" newCue=" + juce::String ((juce::uint64) trimmed) + " bound=1 urgentRequested=0")) << lines[0];
    ASSERT_TRUE (main->editRearmWatch().isPending());
    // The new cue is planned like the old one: the watch sees it warm.
    main->plannerRuntime()->holdDecodes (false);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        main->pollEditRearmWarmups();
        return ! main->editRearmWatch().isPending();
    }));
    EXPECT_EQ (logs->linesStartingWith ("[L8a edit-rearm] cart=" + id + " warmedTo=").size(), 1)
        << rearmLines().joinIntoString ("\n");

    // The loop flag: the same cue, now looping.
    edit ([] (Cart& c) {
        c.playback.behaviorState = SettingState::override;
        c.playback.behaviorOverride = CartBehavior::looped;
    });
    uint64_t looped = 0;
    ASSERT_TRUE (bound (looped));
    EXPECT_EQ (looped, trimmed);
    EXPECT_TRUE (main->plannerRuntime()->isCueLooping (cartId));
    const auto loopLines = logs->linesStartingWith ("[L8a edit-rearm] cart=" + id + " changed=loop ");
    ASSERT_EQ (loopLines.size(), 1) << rearmLines().joinIntoString ("\n");
    EXPECT_TRUE (loopLines[0].contains (" feedAssign=0 loopResync=1 ")) << loopLines[0];

    // An edit that touches neither is not probed.
    const auto probed = rearmLines().size();
    edit ([] (Cart& c) { c.name = "Kick 2"; });
    EXPECT_EQ (rearmLines().size(), probed);

    // Trimmed again and cleared before the cue warms: the watch goes stale,
    // and the cleared pad's cue leaves the planner.
    main->plannerRuntime()->holdDecodes (true);
    edit ([] (Cart& c) { c.trimStartMs = 250; });
    ASSERT_TRUE (main->editRearmWatch().isPending());
    main->editSlot (0, 0);
    main->cueEditor()->clearPadButtonRef().onClick();
    main->cueEditor()->saveButtonRef().onClick();
    EXPECT_FALSE (bound (looped));
    main->pollEditRearmWarmups();
    EXPECT_EQ (logs->count ("[L8a edit-rearm] cart=" + id + " staleDropped (rebound/unbound/set-switch/host-rebuild)"), 1);
    EXPECT_FALSE (main->editRearmWatch().isPending());
}

TEST_F (PlannerCartEdit, WithoutTheProbeSettingTheEditIsRegisteredButNotLogged)
{
    edit ([] (Cart& c) { c.trimEndMs = 1500; });
    uint64_t trimmed = 0;
    ASSERT_TRUE (bound (trimmed));
    EXPECT_NE (trimmed, cue);
    EXPECT_TRUE (rearmLines().isEmpty());
    EXPECT_FALSE (main->editRearmWatch().isPending());
}
} // namespace plinova
namespace plinova
{
// With planner.badgeAuthoritative on, a pad shows the better of the older
// path's tag and the planner's badge, and every pad refresh is reported to
// the planner feed.
TEST_F (PlannerCartEdit, PadsShowThePlannersBadgeWhenItIsAuthoritative)
{
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return main->plannerRuntime()->readinessOf (cartId) == ReadinessBadge::FullReady;
    }));
    main->refreshPadButtons();
    auto* pad = main->findPadButton (0, 0);
    ASSERT_NE (pad, nullptr);
    const int older = pad->readinessState();
    ASSERT_LT (older, 3) << "the older path holds no full buffer of the cart";
    ASSERT_NE (main->readinessFeed(), nullptr);
    EXPECT_GT (main->readinessFeed()->reportCount(), 0);

    ASSERT_TRUE (main->settings().setBool ("planner.badgeAuthoritative", true));
    main->ensureReadinessFeed(); // takes the setting up
    main->refreshPadButtons();
    EXPECT_EQ (pad->readinessState(), 3);
}
} // namespace plinova
