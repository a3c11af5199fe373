#include "app/MainComponent.h"
#include "app/OpenSetMediaResultText.h"
#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "model/SQLiteSetStore.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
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
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->currentSetFile().isNotEmpty(); }, 10000));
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
    ASSERT_TRUE (main->loadSetFile (file, false, nullptr, 0));
    EXPECT_EQ (main->importBadge().getTitle(), "Resolving Set Media");
    EXPECT_TRUE (main->importBadge().hasCancelHandler());

    juce::StringArray stages;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        stages.addIfNotAlreadyThere (main->importBadge().getStageText());
        return main->statusMessage().startsWith ("Resolved");
    }, 60000)) << main->statusMessage();
    EXPECT_EQ (main->statusMessage(), "Resolved 3 Set media files.");
    EXPECT_TRUE (stages.contains ("Resolving 3/3 Set media files...")) << stages.joinIntoString ("|");
    // The badge stays on screen for a moment after a quick job, then hides.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! main->importBadge().isVisible(); }, 5000));
    EXPECT_FALSE (main->importBadge().hasCancelHandler());

    const auto mediaRoot = main->mediaLibrary().getMediaRoot().getFullPathName();
    for (const auto& cart : main->setModel().carts)
    {
        EXPECT_TRUE (cart->filePath.startsWith (mediaRoot)) << cart->filePath;
        EXPECT_TRUE (main->mediaLibrary().isAssetCuePadReady (cart->mediaAssetId));
    }
    for (const auto& path : storedCartPaths (file))
        EXPECT_TRUE (path.startsWith (mediaRoot)) << path;
}

TEST_F (OpenSetMediaResolutionAppTest, CancelCommitsNothingAndLeavesNoCopies)
{
    const auto file = makeOutsideSet (3);
    ASSERT_TRUE (main->loadSetFile (file, false, nullptr, 0));
    main->importBadge().clickCancel();
    EXPECT_EQ (main->importBadge().getStageText(), "Canceling import...");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusMessage() == "Canceled Set media resolution."; }, 60000))
        << main->statusMessage();
    for (const auto& cart : main->setModel().carts)
        EXPECT_TRUE (cart->filePath.startsWith ("/on/another/machine/"));
    EXPECT_TRUE (main->mediaLibrary().getAssets().empty());
    EXPECT_TRUE (main->mediaLibrary().getMediaRoot().findChildFiles (juce::File::findFiles, true, "original.*").isEmpty());
}

TEST_F (OpenSetMediaResolutionAppTest, AnotherSetOpenedMeanwhileDiscardsTheResultSilently)
{
    const auto file = makeOutsideSet (3);
    ASSERT_TRUE (main->loadSetFile (file, false, nullptr, 0));
    const auto first = main->currentSetFile();
    main->startNewUntitledSet();
    ASSERT_NE (main->currentSetFile(), first);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->denyImportIfBusy() && ! main->importBadge().isVisible(); }, 60000));
    EXPECT_FALSE (main->statusMessage().startsWith ("Resolved"));
    EXPECT_TRUE (main->mediaLibrary().getAssets().empty());
    EXPECT_TRUE (main->mediaLibrary().getMediaRoot().findChildFiles (juce::File::findFiles, true, "original.*").isEmpty());
}
} // namespace
} // namespace plinova
