#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "app/OpenSetMediaResultText.h"
#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"
#include "common/VirtualDeviceTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Opens the Set in the program's three turns and waits for its commit.
bool loadSetAndWait (MainComponent& main, const juce::File& file)
{
    main.loadSetFile (file, false, nullptr, SetLoadRecovery::Normal);
    return test::runMessageLoopUntil ([&] { return main.isOpenSetFile (file) && ! main.isSetLoadBusy(); });
}

TEST (OpenSetMediaResultText, SentencesInOrderWithSingularAndPlural)
{
    EXPECT_EQ (composeOpenSetMediaResultText (3, 0, 0, 0), "Resolved 3 Set media files.");
    EXPECT_EQ (composeOpenSetMediaResultText (1, 0, 0, 0), "Resolved 1 Set media file.");
    EXPECT_EQ (composeOpenSetMediaResultText (2, 1, 1, 0), "Resolved 2 Set media files. 1 failed. 1 missing.");
    EXPECT_EQ (composeOpenSetMediaResultText (0, 0, 2, 1), "Resolved 0 Set media files. 2 missing. 1 ambiguous.");
    EXPECT_EQ (openSetMediaStageText (2, 3), "Resolving 2/3 Set media files...");
}

class OpenSetMediaResolutionAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
    }

    void TearDown() override { main.reset(); }

    // A Set outside the Sets folder whose carts point at files that are not
    // where they say, with WAVs of those names beside it.
    juce::File makeOutsideSet (int carts)
    {
        const auto folder = outside.file ("show");
        folder.createDirectory();
        SetModel model;
        model.reset();
        std::vector<Bank> banks = model.banks;
        std::vector<Cart> list;
        for (int i = 0; i < carts; ++i)
        {
            const auto name = "cue" + juce::String (i) + ".wav";
            EXPECT_TRUE (test::writeWav (folder.getChildFile (name), test::makeSine (2, 24000, 48000.0, 300.0 + 100 * i, 0.4f), 48000.0, 16));
            Cart cart;
            cart.id = i + 1;
            cart.bankId = banks.front().id;
            cart.slot = i;
            cart.name = "Cue " + juce::String (i);
            cart.filePath = "/on/another/machine/" + name;
            list.push_back (cart);
        }
        model.replaceContent (std::move (banks), std::move (list));
        const auto file = folder.getChildFile ("show.plinova");
        SQLiteSetStore store;
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        EXPECT_TRUE (store.save (model)) << store.lastErrorMessage;
        store.close();
        return file;
    }

    static std::vector<juce::String> storedCartPaths (const juce::File& file)
    {
        SQLiteSetStore store;
        SetModel model;
        std::vector<juce::String> paths;
        if (store.open (file, SQLiteSetStore::ReadOnly) && store.loadInto (model))
            for (const auto& c : model.carts)
                paths.push_back (c->filePath);
        return paths;
    }

    test::ScopedAppDataFolder appData;
    test::TempFolder outside;
    std::unique_ptr<MainComponent> main;
};

TEST_F (OpenSetMediaResolutionAppTest, OutsideSetMediaAreImportedUnderTheBadgeAndTheSetIsSaved)
{
    const auto file = makeOutsideSet (3);
    ASSERT_TRUE (loadSetAndWait (*main, file));
    EXPECT_EQ (main->importBadge().title, "Resolving Set Media");
    // The badge offers a cancel while the resolution runs; three small files
    // can be resolved before the load's wait returns.
    if (! main->statusMessage().startsWith ("Resolved"))
    {
        EXPECT_TRUE (main->importBadge().onCancel != nullptr);
    }

    juce::StringArray stages;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        stages.addIfNotAlreadyThere (main->importBadge().detail);
        return main->statusMessage().startsWith ("Resolved");
    })) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Resolved 3 Set media files.");
    // A quick job may pass 1/3 and 2/3 between two looks; whatever counts
    // were seen go upwards, and the last stage (still shown) is 3/3.
    EXPECT_EQ (main->importBadge().detail, "Resolving 3/3 Set media files...");
    int lastSeen = -1;
    for (const auto& stage : stages)
    {
        if (stage == "Resolving Set Media" || stage.isEmpty())
            continue; // the worker's own name before its first count
        int k = -1;
        for (int i = 0; i <= 3; ++i)
            if (stage == openSetMediaStageText (i, 3))
                k = i;
        EXPECT_GT (k, lastSeen) << stages.joinIntoString ("|");
        lastSeen = k;
    }
    // The badge stays on screen for a moment after a quick job, then hides.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! main->importBadge().isVisible(); }));
    EXPECT_FALSE (main->importBadge().onCancel != nullptr);

    const auto mediaRoot = main->mediaLibrary().getMediaRoot().getFullPathName();
    for (const auto& cart : main->setModel().carts)
    {
        EXPECT_TRUE (cart->filePath.startsWith (mediaRoot)) << cart->filePath;
        EXPECT_TRUE (main->mediaLibrary().isAssetCuePadReady (cart->mediaAssetId));
    }
    for (const auto& path : storedCartPaths (file))
        EXPECT_TRUE (path.startsWith (mediaRoot)) << path;
}

// The same, on a manually clocked virtual output device, so that what the
// pads play after the resolution can be heard.
class OpenSetMediaPlaybackAppTest : public OpenSetMediaResolutionAppTest
{
protected:
    static constexpr const char* deviceName = "Resolved Media Output";
    static constexpr int blockFrames = 256;

    void SetUp() override
    {
        OpenSetMediaResolutionAppTest::SetUp();
        if (HasFatalFailure())
            return;
        type = test::openHandClockedDevice (*main, deviceName, 12, blockFrames, 48000 * 12);
        ASSERT_NE (type, nullptr);
        ASSERT_TRUE (test::waitForBackgroundWork (*main, *type->findDevice (deviceName)));
        ASSERT_EQ (main->sampleCache().getSampleRate(), 48000.0);
    }

    void render (int blocks)
    {
        type->findDevice (deviceName)->renderBlocks (blocks);
        main->updateCueLedger();
        main->pruneCueLedger();
        main->updateNowPlaying();
    }

    int framesSoFar() { return (int) type->getCapture (deviceName)->getTotalFramesWritten(); }

    // The loudest channel's RMS over [start, start + frames) of the capture.
    float loudestRms (int start, int frames)
    {
        const auto captured = type->getCapture (deviceName)->read();
        start = juce::jlimit (0, captured.getNumSamples(), start);
        frames = juce::jmin (frames, captured.getNumSamples() - start);
        float loudest = 0.0f;
        for (int channel = 0; frames > 0 && channel < captured.getNumChannels(); ++channel)
            loudest = juce::jmax (loudest, captured.getRMSLevel (channel, start, frames));
        return loudest;
    }

    VirtualAudioIODeviceType* type = nullptr;
};

TEST_F (OpenSetMediaPlaybackAppTest, ResolvedPadsPlayTheImportedCopiesThroughTheDevice)
{
    const auto file = makeOutsideSet (3);
    ASSERT_TRUE (loadSetAndWait (*main, file));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessage().startsWith ("Resolved"); }))
        << main->statusMessage();
    ASSERT_EQ (main->statusMessage(), "Resolved 3 Set media files.");

    // The WAVs beside the Set go: only the copies under the media root are left to play.
    for (auto& wav : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.wav"))
        ASSERT_TRUE (wav.deleteFile());

    const auto mediaRoot = main->mediaLibrary().getMediaRoot().getFullPathName();
    ASSERT_EQ (main->setModel().carts.size(), 3u);
    std::vector<std::pair<int, int>> carts; // id, slot
    for (const auto& cart : main->setModel().carts)
    {
        ASSERT_TRUE (cart->filePath.startsWith (mediaRoot)) << cart->filePath;
        ASSERT_TRUE (juce::File (cart->filePath).existsAsFile()) << cart->filePath;
        carts.emplace_back (cart->id, cart->slot);
    }

    main->refreshPadButtons();
    for (const auto& [cartId, slot] : carts)
    {
        const auto id = cartId; // a plain name: the waits below capture it
        SCOPED_TRACE ("slot " + std::to_string (slot));
        auto* pad = main->findPadButton (0, slot);
        ASSERT_NE (pad, nullptr);
        const int start = framesSoFar();
        pad->onPress_ (slot);
        pad->onRelease_ (slot);
        // The cue is 0.5 s; look at its first 0.2 s.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] {
            render (1);
            return framesSoFar() - start >= 40 * blockFrames;
        }));
        EXPECT_GT (loudestRms (start, 40 * blockFrames), 0.05f);
        // Let it end before the next pad, so each pad is heard on its own.
        EXPECT_TRUE (test::runMessageLoopUntil ([&] {
            render (8);
            return ! main->engine().core().isCartPlaying (id);
        }));
    }
}

TEST_F (OpenSetMediaResolutionAppTest, CancelCommitsNothingAndLeavesNoCopies)
{
    // The resolution is held before its first file until it is canceled.
    std::atomic<bool> held { false };
    main->openSetMediaJobStartingForTest = [&held] (const std::atomic<bool>& canceled) {
        held = true;
        test::pollUntil ([&canceled] { return canceled.load(); });
    };
    const auto file = makeOutsideSet (20);
    ASSERT_TRUE (loadSetAndWait (*main, file));
    ASSERT_TRUE (test::pollUntil ([&held] { return held.load(); }));
    ASSERT_TRUE (main->importBadge().onCancel != nullptr);
    const int mark = main->statusMessageCount();
    main->importBadge().onCancel();
    EXPECT_EQ (main->importBadge().detail, "Canceling import...");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessagesSince (mark).contains ("Canceled Set media resolution."); }))
        << main->statusMessagesSince (mark).joinIntoString (" | ");
    for (const auto& cart : main->setModel().carts)
        EXPECT_TRUE (cart->filePath.startsWith ("/on/another/machine/"));
    EXPECT_TRUE (main->mediaLibrary().getAssets().empty());
    EXPECT_TRUE (main->mediaLibrary().getMediaRoot().findChildFiles (juce::File::findFiles, true, "original.*").isEmpty());
}

TEST_F (OpenSetMediaResolutionAppTest, AnotherSetOpenedMeanwhileDiscardsTheResultSilently)
{
    // The resolution is held before its first file until the other Set is open.
    std::atomic<bool> held { false }, release { false };
    main->openSetMediaJobStartingForTest = [&held, &release] (const std::atomic<bool>& canceled) {
        held = true;
        test::pollUntil ([&] { return release.load() || canceled.load(); });
    };
    const auto file = makeOutsideSet (3);
    ASSERT_TRUE (loadSetAndWait (*main, file));
    ASSERT_TRUE (test::pollUntil ([&held] { return held.load(); }));
    const auto first = main->currentSetFile();
    // Another Set takes over within this same turn (a new draft does), while
    // the resolution is still staging or committing.
    main->newSetAsDraft();
    ASSERT_NE (main->currentSetFile(), first);
    release = true;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isImportBusy() && ! main->importBadge().isVisible(); }));
    EXPECT_FALSE (main->statusMessage().startsWith ("Resolved"));
    EXPECT_TRUE (main->mediaLibrary().getAssets().empty());
    EXPECT_TRUE (main->mediaLibrary().getMediaRoot().findChildFiles (juce::File::findFiles, true, "original.*").isEmpty());
}
} // namespace
} // namespace plinova
