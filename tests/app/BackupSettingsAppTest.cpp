// The Backup page's actions in the running program: the backup folder
// setting, the summary's five newest bundles, reveal and delete, creating a
// bundle (saving the Set first) and the restore preview with its ways out.

#include "app/PackageExportAppFixture.h"
#include "backup/BackupExportView.h"
#include "backup/BackupTestSupport.h"
#include "settings/SettingsView.h"


namespace plinova::test
{
namespace
{
// Whether `text` ends with `pattern`, where '#' stands for any digit.
bool endsWithStampPattern (const juce::String& text, const juce::String& pattern)
{
    // A text shorter than the pattern can't match. Past this check the tail has exactly the
    // pattern's length, so one index serves both strings.
    if (text.length() < pattern.length())
        return false;
    const auto tail = text.substring (text.length() - pattern.length());
    for (int i = 0; i < pattern.length(); ++i)
    {
        const auto p = pattern[i];
        // A '#' refuses anything but a digit, and any other pattern character has to be equal. For
        // "-########-######.plinovapkg" the end "-20240131-101500.plinovapkg" matches, while
        // "-2024013-101500.plinovapkg" fails.
        if (p == '#' ? ! juce::CharacterFunctions::isDigit (tail[i]) : tail[i] != p)
            return false;
    }
    return true;
}

// Runs each test against the real main component and swaps the file manager for a recorder, so a
// test can tell which files would have been shown. Tests that need bundles in advance write them
// with writeBundle, then wait for results through the status line.
class BackupSettingsApp : public PackageExportAppFixture
{
protected:
    void SetUp() override
    {
        PackageExportAppFixture::SetUp();
        // Answering true tells the caller that the reveal worked; nothing is opened on the screen.
        main->revealFileInFileManager = [this] (const juce::File& file) {
            revealed.add (file);
            return true;
        };
    }

    // A small valid bundle (settings only) in the backup folder.
    juce::File writeBundle (const juce::String& fileName, const juce::String& backupName = "Nightly")
    {
        BackupBundlePackage::Snapshot snapshot;
        snapshot.backupName = backupName;
        snapshot.appSettings.set ("hotkey.mode", "custom");
        // The folder is asked for on every call, so the bundle follows the current backup folder
        // setting. A failed export only records a test failure, and the file is returned even
        // then.
        const auto file = main->getBackupFolder().getChildFile (fileName);
        juce::String error;
        EXPECT_TRUE (exportForTest (snapshot, file, error)) << error;
        return file;
    }

    // Runs the message loop until the status line starts with `prefix`, and returns false on
    // timeout. It looks at the current status, so an older message with the same prefix satisfies
    // it at once; clear the status first when the same action is repeated.
    bool waitForStatusPrefix (const juce::String& prefix, int timeoutMs = stateWaitMs)
    {
        return runMessageLoopUntil ([&] { return main->statusMessage().startsWith (prefix); }, timeoutMs);
    }

    // Searches all levels below `root` for names that mark unfinished work, and returns full paths
    // so a failure shows where they lie. An empty list means none were found.
    juce::StringArray leftoversBelow (const juce::File& root) const
    {
        juce::StringArray found;
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto name = entry.getFile().getFileName();
            if (name.contains (".tmp-") || name.startsWith ("backup-stage-"))
                found.add (entry.getFile().getFullPathName());
        }
        return found;
    }

    // Files handed to the reveal hook, in call order; the tests check the size as well, to catch a
    // second or unwanted reveal.
    juce::Array<juce::File> revealed;
};

// Takes the one setting through its states in turn: unset, blank, a new folder, a near twin of the
// default, back to the default, and a folder that can't be made. Each step starts from what the
// step before left.
TEST_F (BackupSettingsApp, BackupFolderSetting)
{
    const auto defaultFolder = appData.path().getChildFile ("backups");
    EXPECT_EQ (main->defaultBackupFolder(), defaultFolder);
    EXPECT_FALSE (defaultFolder.exists()); // nothing created

    // A value of spaces alone counts as unset, so the default applies.
    main->settings().setString ("backup.folder", "   ");
    EXPECT_EQ (main->getBackupFolder(), defaultFolder);

    const auto chosen = appData.path().getChildFile ("elsewhere/deeper");
    // Neither "elsewhere" nor "deeper" exists yet, so setting the folder has to create the parents
    // too.
    EXPECT_TRUE (main->setBackupFolder (chosen));
    EXPECT_TRUE (chosen.isDirectory());
    EXPECT_EQ (main->statusMessage(), "Backup location set: " + chosen.getFullPathName());
    EXPECT_EQ (main->getBackupFolder(), chosen);

    // A path that differs from the default only in case is a folder of its own.
    const auto otherCase = defaultFolder.getSiblingFile ("Backups");
    EXPECT_TRUE (main->setBackupFolder (otherCase));
    // An empty value here would mean the path had been compared without case and taken for the
    // default.
    EXPECT_EQ (main->settings().getString ("backup.folder"), otherCase.getFullPathName());

    // The default is stored as an empty string rather than as its path, and unlike a chosen folder
    // it isn't created at this point.
    EXPECT_TRUE (main->setBackupFolder (defaultFolder));
    EXPECT_EQ (main->settings().getString ("backup.folder"), "");
    EXPECT_EQ (main->statusMessage(), "Backup location reset to default.");
    EXPECT_FALSE (defaultFolder.exists());

    // A plain file in the place of the parent makes creating the folder fail. The refused path
    // must not be stored, so the default from the step before still applies.
    const auto blocker = appData.path().getChildFile ("a-file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (main->setBackupFolder (blocker.getChildFile ("sub")));
    EXPECT_EQ (main->statusMessage(), "Could not use backup location: " + blocker.getChildFile ("sub").getFullPathName());
    EXPECT_EQ (main->getBackupFolder(), defaultFolder);
}

// Checks which files count as bundles, their order and the limit of five, then that deleting one
// lets the next older one move up.
TEST_F (BackupSettingsApp, SummaryListsTheFiveNewestBundlesAndDeleteFollows)
{
    const auto folder = main->getBackupFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto now = juce::Time::getCurrentTime();
    for (int i = 0; i < 7; ++i)
    {
        const auto file = writeBundle ("b" + juce::String (i) + ".plinovapkg", i == 3 ? juce::String() : "Nightly");
        // The times are set by hand because files written in one go would lie too close together
        // to sort. b0 becomes 10 hours old and b6 only 4, so a higher number is newer.
        ASSERT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::hours (10 - i)));
    }
    // A Set package renamed like a bundle, the newest file of all.
    auto setPackage = unpackBundle (folder.getChildFile ("b0.plinovapkg"));
    // Only the type in the manifest tells this file from a bundle. If the summary went by the
    // extension, it would be listed ahead of b6.
    editJsonEntry (setPackage, "manifest.json", "package_type", "plinova.package.set");
    setPackage.writeTo (folder.getChildFile ("set.plinovapkg"));
    // Also newer than the seven bundles, but it can't be read as a package, so it must not take
    // one of the five places.
    ASSERT_TRUE (folder.getChildFile ("not-a-zip.plinovapkg").replaceWithText ("junk"));

    auto summary = main->loadBackupSummary();
    EXPECT_EQ (summary.location, folder);
    EXPECT_EQ (summary.defaultLocation, folder);
    EXPECT_EQ (summary.setCount, 1); // the open Set
    juce::StringArray names;
    for (const auto& row : summary.backups)
    {
        names.add (row.file.getFileName());
        EXPECT_FALSE (row.automatic);
        EXPECT_TRUE (row.sizeText.endsWith ("KB") || row.sizeText.endsWith (" B"));
        EXPECT_EQ (row.modifiedText, row.file.getLastModificationTime().toString (true, true, true, true));
    }
    // Newest first: of seven bundles b1 and b0 fall off the end, and the two other files don't
    // appear.
    EXPECT_EQ (names.joinIntoString (","), "b6.plinovapkg,b5.plinovapkg,b4.plinovapkg,b3.plinovapkg,b2.plinovapkg");
    // The size must hold before the rows are indexed, so this one stops the test.
    ASSERT_EQ (summary.backups.size(), 5u);
    EXPECT_EQ (summary.backups[0].title, "Nightly");
    EXPECT_EQ (summary.backups[3].title, "b3"); // no backup name: the file name

    main->deleteBackupFile (folder.getChildFile ("b6.plinovapkg"));
    EXPECT_EQ (main->statusMessage(), "Deleted backup: b6.plinovapkg");
    EXPECT_FALSE (folder.getChildFile ("b6.plinovapkg").exists());
    // The summary is read again rather than adjusted: with b6 gone the rows run from b5 to b1, and
    // b1 takes the free fifth place.
    summary = main->loadBackupSummary();
    ASSERT_EQ (summary.backups.size(), 5u);
    EXPECT_EQ (summary.backups.front().file.getFileName(), "b5.plinovapkg");
    EXPECT_EQ (summary.backups.back().file.getFileName(), "b1.plinovapkg");

    // Both actions take just a file, so one loop calls them through a member pointer on b6, which
    // is already deleted.
    for (auto action : { &MainComponent::deleteBackupFile, &MainComponent::revealBackupFile })
    {
        // Without clearing, the second action could pass on the message left by the first.
        main->showStatusMessage ({});
        (main.get()->*action) (folder.getChildFile ("b6.plinovapkg"));
        EXPECT_EQ (main->statusMessage(), "Backup file not found.");
    }
    main->revealBackupFile (folder.getChildFile ("b5.plinovapkg"));
    // One entry, not two: the reveal of the missing b6 never reached the hook.
    ASSERT_EQ (revealed.size(), 1);
    EXPECT_EQ (revealed[0], folder.getChildFile ("b5.plinovapkg"));
}

// Loading the summary must cope with a folder that doesn't exist and must not create it as a side
// effect.
TEST_F (BackupSettingsApp, SummaryWithoutABackupFolderListsNothing)
{
    const auto summary = main->loadBackupSummary();
    EXPECT_TRUE (summary.backups.empty());
    EXPECT_FALSE (summary.location.exists());
}

// A snapshot joins the Sets known to the registry with the open one. The test checks that paths
// differing only in case stay apart, that a missing file is dropped and that the open Set isn't
// listed twice.
TEST_F (BackupSettingsApp, SnapshotTakesEachSetFileOnceAndTheOpenSetFromTheModel)
{
    // Case is kept: on this system Show.plinova and show.plinova are two Sets.
    const auto shows = appData.path().getChildFile ("shows");
    ASSERT_TRUE (shows.createDirectory());
    // The content is no real Set; what counts for the snapshot here is that the registered file
    // exists.
    for (const auto* name : { "Show.plinova", "show.plinova" })
        ASSERT_TRUE (shows.getChildFile (name).replaceWithText ("set"));
    // The third entry has no file on disk, so it has to be left out.
    main->setsRegistry().recordOpenedInPlace ({
        { shows.getChildFile ("Show.plinova").getFullPathName(), "id-upper", "Show", "fp2:u" },
        { shows.getChildFile ("show.plinova").getFullPathName(), "id-lower", "show", "fp2:l" },
        { shows.getChildFile ("gone.plinova").getFullPathName(), "id-gone", "Gone", "fp2:g" },
    });
    main->saveSetThen ({});
    // The save may finish later on the message loop, so the snapshot is taken only once the Set is
    // unmodified.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! main->isSetModified(); }));

    const auto snapshot = main->captureBackupSnapshot ("Nightly");
    EXPECT_EQ (snapshot.backupName, "Nightly");
    juce::StringArray ids;
    for (const auto& set : snapshot.sets)
        ids.add (set.stableSetId);
    // Three are the two files in "shows" plus the open Set. A fourth would be the missing file or
    // a second entry for the open Set.
    ASSERT_EQ (snapshot.sets.size(), 3u) << ids.joinIntoString (",");
    EXPECT_TRUE (ids.contains ("id-upper"));
    EXPECT_TRUE (ids.contains ("id-lower"));
    // The open Set is found by its path; its id and fingerprint must then equal those the model
    // holds now.
    const auto open = std::find_if (snapshot.sets.begin(), snapshot.sets.end(), [this] (const auto& set) {
        return set.file.getFullPathName() == main->currentSetFile();
    });
    ASSERT_NE (open, snapshot.sets.end());
    EXPECT_EQ (open->stableSetId, main->setModel().stableSetId);
    EXPECT_EQ (open->contentFingerprint, main->setModel().contentFingerprint);
    EXPECT_EQ (snapshot.mediaDatabase, main->mediaLibrary().getDatabaseFile());
    EXPECT_EQ (snapshot.optimisationCacheFolder, main->sampleCache().getDiskCacheFolder());
    EXPECT_TRUE (snapshot.appSettings.size() > 0);
}

// Follows one backup from an unsaved Set to the finished file: save, export, status, reveal, and
// nothing temporary left behind.
TEST_F (BackupSettingsApp, CreateSavesTheSetFirstAndLeavesOneStampedBundle)
{
    // The added cart makes the Set modified, which forces the save before the export.
    addCart (0, "Intro", "/audio/intro.wav");
    ASSERT_TRUE (main->isSetModified());

    int started = 0;
    // False here doesn't mean refused: the Set has to be saved first, so the export starts later
    // and `started` is called then. With a saved Set the same call returns true.
    EXPECT_FALSE (main->createBackupBundleFromSettings ({}, {}, {}, [&] { ++started; }));
    ASSERT_TRUE (waitForStatusPrefix ("Backup created: ")) << main->statusMessage();
    EXPECT_FALSE (main->isSetModified());
    EXPECT_EQ (started, 1);

    const auto folder = appData.path().getChildFile ("backups");
    // Folders are counted as well, so a leftover working folder beside the bundle would fail the
    // size check.
    const auto files = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
    ASSERT_EQ (files.size(), 1);
    const auto name = files[0].getFileName();
    // The helper compares only the end of the text; the equal length rules out extra characters in
    // front.
    EXPECT_TRUE (name.length() == juce::String ("Plinova Backup - ####-##-##-########-######.plinovapkg").length()
                 && endsWithStampPattern (name, "Plinova Backup - ####-##-##-########-######.plinovapkg"))
        << name;
    EXPECT_EQ (main->statusMessage(), "Backup created: " + name);
    EXPECT_TRUE (leftoversBelow (appData.path()).isEmpty()) << leftoversBelow (appData.path()).joinIntoString ("\n");
    ASSERT_EQ (revealed.size(), 1);
    EXPECT_EQ (revealed[0], files[0]);
    EXPECT_EQ (journalEntries(), 0);

    juce::StringArray entries;
    juce::ZipFile zip (files[0]);
    for (int i = 0; i < zip.getNumEntries(); ++i)
        entries.add (zip.getEntry (i)->filename);
    // The Set file has to be the first entry in the archive.
    EXPECT_TRUE (entries[0].startsWith ("sets/001-")) << entries.joinIntoString (",");
}

TEST_F (BackupSettingsApp, NamesWithADotOrTooLongKeepTheirStamp)
{
    // Without the stamp two backups a second apart would share one file.
    main->saveSetThen ({});
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! main->isSetModified(); }));
    // The dot in "v1.2" must not be taken for the start of an extension, which would cost the name
    // its end. In the second name ':' and '?' are dropped, giving "Show A", and the 300 letters
    // force shortening.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "Show v1.2", "Show v1.2-" },
        { "Show: A?" + juce::String::repeatedString ("x", 300), "Show A" },
    };
    for (const auto& [name, start] : cases)
    {
        SCOPED_TRACE (name.substring (0, 12));
        // Each name gets a folder of its own, so the count of two below covers only its own
        // backups.
        const auto folder = appData.path().getChildFile ("shows-backups").getChildFile (start.trim());
        for (int i = 0; i < 2; ++i)
        {
            if (i > 0)
                juce::Thread::sleep (1100); // a stamp has whole seconds
            // Both rounds end in the same status prefix; without clearing, the second wait would
            // return before its bundle is written.
            main->showStatusMessage ({});
            EXPECT_TRUE (main->createBackupBundleFromSettings ({}, name, folder, {}));
            ASSERT_TRUE (waitForStatusPrefix ("Backup created: ")) << main->statusMessage();
        }
        const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.plinovapkg");
        ASSERT_EQ (files.size(), 2);
        for (const auto& file : files)
        {
            EXPECT_TRUE (file.getFileName().startsWith (start)) << file.getFileName();
            EXPECT_TRUE (endsWithStampPattern (file.getFileName(), "-########-######.plinovapkg")) << file.getFileName();
            // The limit includes the stamp. "-########-######" takes 16 characters, so at most 112
            // are left for the name, and shortening has to happen before the stamp is added.
            EXPECT_LE (file.getFileNameWithoutExtension().length(), 128);
        }
    }
}

// Holds the shared package worker with a dummy job and checks that both create and preview refuse
// without calling their start callbacks or leaving a journal entry.
TEST_F (BackupSettingsApp, CreateRefusedWhileAPackageOperationRuns)
{
    main->saveSetThen ({});
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! main->isSetModified(); }));
    // Atomic because the worker reads it while the test's thread writes it.
    std::atomic<bool> release { false };
    ASSERT_TRUE (main->packageWorker().start ("busy", {}, [&release] {
        while (! release.load())
            juce::Thread::sleep (5);
    }, {}, {}, {}));
    int started = 0;
    EXPECT_FALSE (main->createBackupBundleFromSettings ({}, "X", {}, [&] { ++started; }));
    EXPECT_EQ (main->statusMessage(), "Another package operation is already running.");
    main->previewBackupBundlePackage (appData.path().getChildFile ("x.plinovapkg"), [&] { ++started; });
    EXPECT_EQ (main->statusMessage(), "A package operation is already running.");
    EXPECT_EQ (started, 0);
    EXPECT_EQ (journalEntries(), 0);
    // The job refers to the local `release`, so the test must let it finish before returning.
    // Nothing between the start and this line can end the test early.
    release = true;
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! main->packageWorker().isBusy(); }));
}

// Each way of closing the preview must lead to the same cleanup: the staging folder and the
// journal entry go, and one cancel message appears.
TEST_F (BackupSettingsApp, PreviewWaysOutRemoveTheStagingOnce)
{
    TempFolder profileRoot;
    FixtureProfile profile (profileRoot.path());
    const auto bundle = appData.path().getChildFile ("in/Full.plinovapkg");
    juce::String error;
    ASSERT_TRUE (exportForTest (profile.inventory, bundle, error)) << error;
    ASSERT_TRUE (main->mediaLibrary().getDatabaseFile().getFullPathName().isNotEmpty());
    const auto stagingRoot = backupImportStagingRoot();

    // One way to dismiss the dialog, with the name shown when its round fails.
    struct Way
    {
        const char* name;
        std::function<void (juce::DialogWindow&)> dismiss;
    };
    const std::vector<Way> ways {
        { "Cancel button", [] (juce::DialogWindow&) { ASSERT_TRUE (pressConfirmDialogButton ("Cancel")); } },
        { "Escape", [] (juce::DialogWindow& window) { static_cast<juce::Component&> (window).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "close button", [] (juce::DialogWindow& window) { window.userTriedToCloseWindow(); } },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        int started = 0;
        main->previewBackupBundlePackage (bundle, [&] { ++started; });
        EXPECT_EQ (started, 1);
        ASSERT_TRUE (waitForDialog ("Import Backup Package"));
        EXPECT_EQ (main->statusMessage(), "Backup package verified: Full.plinovapkg");
        const auto text = dialogMessage();
        EXPECT_TRUE (text.contains ("- Settings keys: ")) << text;
        EXPECT_TRUE (text.contains ("\n \nSafety:\n")) << text;
        EXPECT_TRUE (text.contains ("Next steps:\n")) << text;
        // While the dialog is open, the unpacked bundle stays in one staging folder with one
        // journal entry. As each round ends with none, this also shows that the rounds don't
        // affect each other.
        ASSERT_EQ (stagingRoot.getNumberOfChildFiles (juce::File::findDirectories), 1);
        EXPECT_EQ (journalEntries(), 1);

        auto* window = openConfirmDialog()->findParentComponentOfClass<juce::DialogWindow>();
        ASSERT_NE (window, nullptr);
        // Clearing lets the wait below take any new text as the answer to this dismissal. The
        // window can vanish before the message comes, so the two are waited for separately.
        main->showStatusMessage ({});
        way.dismiss (*window);
        ASSERT_TRUE (runMessageLoopUntil ([] { return openConfirmDialog() == nullptr; }));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return main->statusMessage().isNotEmpty(); }));
        EXPECT_EQ (main->statusMessage(), "Backup restore canceled before restart.");
        EXPECT_EQ (stagingRoot.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (journalEntries(), 0);
    }
}

// A file that isn't an archive must fail before any dialog opens, reported through the status line
// alone.
TEST_F (BackupSettingsApp, PreviewOfADamagedBundleFailsAndLeavesNoStaging)
{
    const auto bundle = appData.path().getChildFile ("in/Damaged.plinovapkg");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    ASSERT_TRUE (bundle.replaceWithText ("not a zip"));
    main->previewBackupBundlePackage (bundle, {});
    ASSERT_TRUE (waitForStatusPrefix ("Backup import failed: ")) << main->statusMessage();
    EXPECT_EQ (openConfirmDialog(), nullptr);
    const auto stagingRoot = backupImportStagingRoot();
    // A staging root that was never made and an empty one are both fine.
    EXPECT_FALSE (stagingRoot.exists() && stagingRoot.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0);
}

TEST_F (BackupSettingsApp, ImportChooserWithoutAFileCancels)
{
    // An empty file is what the chooser hands back when nothing is picked.
    chosen = juce::File();
    int started = 0;
    // Messages are searched from this mark on, so the cancel text is found even if another message
    // follows it.
    const int mark = main->statusMessageCount();
    main->chooseBackupBundlePackageForPreview ([&] { ++started; });
    ASSERT_TRUE (runMessageLoopUntil ([this, mark] { return main->statusMessagesSince (mark).contains ("Backup import canceled"); }));
    EXPECT_EQ (chooserTitles, juce::StringArray ("Import Backup Package"));
    EXPECT_EQ (started, 0);
}

// Goes through the real settings window: the page reads the folder only when its tab is first
// shown, and a click on create closes the window before the backup finishes.
TEST_F (BackupSettingsApp, BackupTabReadsItsSummaryWhenFirstShownAndCreateClosesTheWindow)
{
    main->saveSetThen ({});
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! main->isSetModified(); }));
    // One bundle beforehand gives the page exactly one row and makes the final count two.
    writeBundle ("Earlier.plinovapkg");

    main->showSettingsMenu();
    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    // The safe pointer turns null when the window is deleted, which is how the closing is noticed
    // below. `view` and `page` are plain pointers into that window and must not be used after it.
    juce::Component::SafePointer<juce::DialogWindow> window (
        dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()));
    ASSERT_NE (window, nullptr);
    auto* view = dynamic_cast<SettingsView*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    auto* page = dynamic_cast<BackupExportView*> (view->page (view->indexOf ("Backup")));
    ASSERT_NE (page, nullptr);
    // Opening the window alone must not read the backup folder; selecting the tab does so at once,
    // without a wait.
    EXPECT_FALSE (page->isSummaryLoaded());

    view->selectTab (view->indexOf ("Backup"));
    EXPECT_TRUE (page->isSummaryLoaded());
    EXPECT_EQ (page->destinationField().getText(), main->getBackupFolder().getFullPathName());
    EXPECT_EQ (page->rowViews().size(), 1u);
    EXPECT_FALSE (page->cancelButton().isVisible());
    snapshotToScreens ("backup-page-create", view);
    page->selectTab (1);
    snapshotToScreens ("backup-page-existing", view);
    page->selectTab (0);

    page->createButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&window] { return window == nullptr; }));
    ASSERT_TRUE (waitForStatusPrefix ("Backup created: ")) << main->statusMessage();
    EXPECT_EQ (main->getBackupFolder().getNumberOfChildFiles (juce::File::findFiles, "*.plinovapkg"), 2);
}
} // namespace
} // namespace plinova::test
