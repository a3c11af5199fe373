// What a start of the whole program has to say stays readable whole across
// the top of the window until the operator dismisses it: settings that could
// not be read, an unfinished package operation cleaned up, a launch file
// refused, second starts that cannot hand files over. Until the Set the start
// opens is on the wall, the wall shows that it is loading and a click on a
// pad opens nothing.

#include "BackgroundWorkTestSupport.h"
#include "StartupNoticeTestSupport.h"

#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "common/StuckReads.h"
#include "model/SQLiteSetStore.h"
#include "packages/PackageOperationJournal.h"
#include "platform/AppDataPaths.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
struct StartNoticeCase
{
    const char* what;
    std::function<void (const juce::File& appData)> beforeStart;
    std::function<void (MainComponent&)> beforeItsRoute; // as the application does with a new main window
    std::function<bool (const juce::File& appData, const juce::String& notice)> isNotice;
};

TEST (StartupNotices, EachNoticeOfTheStartStaysWholeAtTheTopUntilDismissed)
{
    const std::vector<StartNoticeCase> cases {
        { "settings that cannot be read",
          [] (const juce::File& appData) { ASSERT_TRUE (appData.getChildFile ("Plinova.settings").replaceWithText ("not settings")); },
          {},
          [] (const juce::File& appData, const juce::String& notice) {
              return notice.startsWith ("Plinova started with the default settings: "
                                        + appData.getChildFile ("Plinova.settings").getFullPathName() + " is not a settings file")
                     && notice.endsWith (". The file itself is kept.");
          } },
        { "a package operation left unfinished",
          [] (const juce::File& appData) {
              PackageOperationJournal journal;
              journal.initialise (appData.getChildFile ("package-operations"));
              const auto job = appData.getChildFile ("staging/job");
              ASSERT_TRUE (job.createDirectory().wasOk());
              ASSERT_TRUE (job.getChildFile ("part.bin").replaceWithText ("half"));
              const auto id = journal.begin (PackageOperationJournal::OperationType::bankExport, "/x/b.plinovabankpkg",
                                             "plinova.package.bank");
              journal.setTempPath (id, job.getFullPathName());
              journal.updateStage (id, "staging", "started");
              auto record = PackageOperationJournal::readRecord (journal.entryFile (id));
              record.ownerPid = 0; // its owner is gone
              ASSERT_TRUE (journal.entryFile (id).replaceWithText (PackageOperationJournal::recordToText (record)));
          },
          {},
          [] (const juce::File&, const juce::String& notice) { return notice == "Cleaned up unfinished package operation."; } },
        { "a launch file refused",
          {},
          [] (MainComponent& main) { main.refuseLaunchFiles ({ "Could not open launch file \"Gone.plinova\": it is not there" }); },
          [] (const juce::File&, const juce::String& notice) {
              return notice == "Could not open launch file \"Gone.plinova\": it is not there; started empty.";
          } },
        { "second starts that cannot hand files over",
          {},
          [] (MainComponent& main) {
              main.showStatusMessageAfterStartup ("Second starts cannot hand files to this window: the folder "
                                                  "/run/user/1000/plinova may be entered by other users.");
          },
          [] (const juce::File&, const juce::String& notice) {
              return notice.startsWith ("Second starts cannot hand files to this window: ");
          } },
    };
    int shown = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::ScopedAppDataFolder appData;
        if (c.beforeStart)
            c.beforeStart (appData.path());
        auto main = std::make_unique<MainComponent> (juce::File());
        if (c.beforeItsRoute)
            c.beforeItsRoute (*main);
        test::showMainOnDesktop (*main);
        // The start has settled: a Set on the wall, or none to come.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main->isWallWaitingForStartSet() && ! main->isSetLoadBusy(); }));
        test::expectStartupNoticeShownWholeUntilDismissed (
            *main, [&] (const juce::String& notice) { return c.isNotice (appData.path(), notice); },
            "startup-notice-" + juce::String (++shown) + ".png");
        test::runPendingMessages();
        test::dismissModalComponents();
        main.reset();
    }
}

// A Set on the wall before the next start, its read then held as a slow disk
// would hold it.
class StartSetHeld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto wav = files.file ("one.wav");
        ASSERT_TRUE (test::writeWav (wav, test::makeSine (2, 48000, 48000.0, 330.0, 0.1f), 48000.0));
        SetModel model;
        model.reset();
        model.setDisplayName ("Show");
        auto banks = model.banks;
        Cart cart;
        cart.id = 1;
        cart.bankId = banks.front().id;
        cart.slot = 0;
        cart.name = "Opener";
        cart.filePath = wav.getFullPathName();
        model.replaceContent (std::move (banks), { cart });
        show = appData.path().getChildFile ("sets/stuck-Show.plinova");
        show.getParentDirectory().createDirectory();
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (show, SQLiteSetStore::ReadWrite) && store.save (model)) << store.lastErrorMessage;
        store.close();

        // A start before, that had it open.
        auto first = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*first));
        first->loadSetFile (show, true, nullptr, SetLoadRecovery::Normal);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return first->isOpenSetFile (show) && ! first->isSetLoadBusy(); }));
        ASSERT_TRUE (test::waitForBackgroundWork (*first));
        test::dismissModalComponents();
    }

    test::ScopedAppDataFolder appData;
    test::TempFolder files;
    juce::File show;
};

TEST_F (StartSetHeld, APadClickedBeforeTheSetIsOnTheWallOpensNothing)
{
    juce::StringArray asked;
    auto main = std::make_unique<MainComponent> (juce::File());
    test::StuckReads stuck; // goes first: the read it holds ends before the program does
    main->setReadStartingForTest = stuck.hook();
    main->fileChooserAnswer = [&asked] (const juce::String& title) {
        asked.add (title);
        return juce::File();
    };
    test::showMainOnDesktop (*main);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return stuck.entered() == 1 && main->isShowing(); }));

    // The wall says it is loading, over the pads and the bank tabs.
    EXPECT_TRUE (main->isWallWaitingForStartSet());
    auto& overlay = main->loadOverlay();
    EXPECT_TRUE (overlay.isShowing());
    EXPECT_TRUE (overlay.getBounds().contains (main->cartwall().getBounds()));
    EXPECT_EQ (overlay.statusText, "Opening the Set...");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusBar().getStatusText() == "Loading Set..."; }))
        << main->statusBar().getStatusText();
    test::writeScreenshot (*main, "wall-waiting-for-its-set.png");

    // Clicks on an empty pad's add sign and on the pad the Set has a cue on.
    for (const int slot : { 1, 0 })
    {
        auto* pad = main->findPadButton (0, slot);
        ASSERT_NE (pad, nullptr);
        test::clickOn (*main, *pad);
    }
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_TRUE (asked.isEmpty()) << asked.joinIntoString (" | ");
    EXPECT_TRUE (main->isWallWaitingForStartSet());
    EXPECT_FALSE (main->isOpenSetFile (show));

    stuck.release();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->isOpenSetFile (show) && ! main->isWallWaitingForStartSet(); }));
    EXPECT_FALSE (overlay.isVisible());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    EXPECT_TRUE (asked.isEmpty()) << "a click before the Set was on the wall came through later";

    // On the Set's wall the same click asks for a file.
    auto* empty = main->findPadButton (0, 1);
    ASSERT_NE (empty, nullptr);
    test::clickOn (*main, *empty);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! asked.isEmpty(); }));
    EXPECT_EQ (asked, juce::StringArray ("Assign audio to cart"));
    test::dismissModalComponents();
    main.reset();
}
} // namespace
} // namespace plinova
