// Process health in the main window: the media library's readiness news
// reaches the planner (a readiness call from any thread feeds, on the message
// thread, every pad of the open Set that plays the asset; once the main
// component is gone a late call does nothing), the cache budget choice, and
// the process statistics in the status bar.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/AudioFixtures.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace plinova
{
namespace
{
class MediaReadinessRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));

        const auto file = appData.path().getChildFile ("bell.wav");
        ASSERT_TRUE (test::writeWav (file, test::makeSine (2, 48000, 48000.0, 660.0, 0.5f), 48000.0, 16));
        MediaAsset asset;
        asset.id = "a1";
        asset.title = "Bell";
        asset.original_filename = "bell.wav";
        asset.duration_ms = 1000;
        asset.sample_rate = 48000;
        asset.channels = 2;
        ASSERT_TRUE (test::insertLibraryAsset (main->mediaLibrary(), asset,
                                               { test::libraryVariant ("original_copy", file.getFullPathName()) }));
        ASSERT_TRUE (main->mediaLibrary().getDatabase().exec (
            "INSERT INTO cue_meta (media_key, status, media_asset_id, src_frames, src_rate, channels, lufs, auto_trim_start, "
            "auto_trim_end, seek_safe, meta_version, updated_at) VALUES ('asset:a1', 1, 'a1', 48000, 48000.0, 2, -14.0, 0, 0, "
            "1, 2, '2025-01-15T12:00:00Z');"));

        // Three pads in two Banks play the asset; a fourth names it but has no file.
        auto& model = main->setModel();
        while (model.banks.size() < 2)
            ASSERT_GE (model.addBank(), 0);
        const std::pair<int, int> pads[] = { { 0, 3 }, { 1, 0 }, { 0, 1 } };
        for (const auto& [bank, slot] : pads)
        {
            auto* cart = model.getOrCreateCart (bank, slot);
            cart->filePath = file.getFullPathName();
            cart->mediaAssetId = "a1";
            fed.push_back (cart->id);
        }
        auto* noFile = model.getOrCreateCart (1, 2);
        noFile->mediaAssetId = "a1";
        notFed = noFile->id;

        main->ensureReadinessFeed();
        ASSERT_NE (main->plannerRuntime(), nullptr);
    }

    void TearDown() override { main.reset(); }

    bool bound (int32_t cartId)
    {
        int32_t slot = -1;
        uint64_t cue = 0;
        return main->plannerRuntime()->lookupCue (cartId, slot, cue);
    }

    void notifyFromWorker (const juce::String& assetId)
    {
        std::thread worker ([this, assetId] { main->mediaLibrary().notifyAssetReady (assetId); });
        worker.join();
    }

    // Runs the message loop until every message posted so far has been delivered.
    static void deliverPosted()
    {
        auto delivered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        ASSERT_TRUE (test::runMessageLoopUntil ([delivered] { return delivered->load(); }));
    }

    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
    std::vector<int32_t> fed;
    int32_t notFed = -1;
};
} // namespace

TEST_F (MediaReadinessRelay, ReadyAssetFeedsEveryPadThatPlaysIt)
{
    for (auto id : fed)
        EXPECT_FALSE (bound (id));

    notifyFromWorker ({});
    notifyFromWorker ("A1"); // ids match exactly
    deliverPosted();
    for (auto id : fed)
        EXPECT_FALSE (bound (id));

    notifyFromWorker ("a1");
    EXPECT_TRUE (test::runMessageLoopUntil ([this] {
        return std::all_of (fed.begin(), fed.end(), [this] (int32_t id) { return bound (id); });
    }));
    EXPECT_FALSE (bound (notFed));

    // The planner keeps them ready: the pads of the active Bank are held
    // whole by it (the older preload path leaves every fed pad to it).
    for (const int slot : { 3, 1 })
    {
        SCOPED_TRACE (slot);
        const auto* cart = main->setModel().findCart (0, slot);
        ASSERT_NE (cart, nullptr);
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->plannerReadinessOf (cart->id) == ReadinessBadge::FullReady; }));
    }
}

TEST_F (MediaReadinessRelay, NothingHappensOnceTheMainComponentIsGone)
{
    notifyFromWorker ("a1"); // posted, not yet delivered
    main.reset();
    deliverPosted(); // the posted message finds no component and does nothing
}

TEST (ProcessHealthApp, CacheBudgetChoiceAndStatusBarReadouts)
{
    test::ScopedAppDataFolder appData;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));

    // With the default cap of 512 MiB the budget stays 512 MiB.
    struct Case { int chosen; int stored; juce::String status; };
    const Case cases[] = { { 5, 10, "Cache budget: 10% (512 MB)" }, { 200, 95, "Cache budget: 95% (512 MB)" },
                           { 0, 0, "Cache budget: Automatic (512 MB)" }, { -3, 0, "Cache budget: Automatic (512 MB)" } };
    for (const auto& c : cases)
    {
        main->setCacheBudgetPercent (c.chosen);
        EXPECT_EQ (main->settings().getInt ("performance.cacheBudgetPercent", -1), c.stored);
        EXPECT_EQ (main->hostProfiler().budgetPercent(), c.stored);
        EXPECT_EQ (main->statusMessage(), c.status);
    }

    // Without the cap the percent applies to the machine's memory.
    main->hostProfiler().setBudgetCapMiB (0);
    main->setCacheBudgetPercent (25);
    const auto caps = copyHostCapabilities (main->hostProfiler());
    const auto quarter = juce::jmax<uint64_t> (536870912u, (uint64_t) (0.25 * (double) caps.totalPhysicalBytes));
    EXPECT_EQ (caps.sampleCacheBudgetBytes, quarter);
    EXPECT_EQ (main->statusMessage(), "Cache budget: 25% (" + juce::String ((juce::int64) (quarter / 1048576u)) + " MB)");

    // The tick samples the process about once a second and the status bar shows it.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusBar().snapshot().ramMb > 1.0; }));
    const auto& shown = main->statusBar().snapshot();
    EXPECT_DOUBLE_EQ (shown.ramMb, main->processStats().lastSample().privateWorkingSetMiB);
    EXPECT_GE (shown.cpuPercent, 0.0);
    EXPECT_LE (shown.cpuPercent, 100.0);
    EXPECT_GE (shown.diskMbPerSec, 0.0);
}
} // namespace plinova
