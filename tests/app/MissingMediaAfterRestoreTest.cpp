// Pads whose files were chosen from outside the library (a backup does not
// carry those files) and whose files are gone: the status bar counts them and
// the Missing Media view lists them, in a profile restored from a backup on
// another machine and in one never restored alike.

#include "BackgroundWorkTestSupport.h"
#include "app/BackupRestoreScheduling.h"
#include "app/MainComponent.h"
#include "backup/BackupBundlePackage.h"
#include "backup/MissingMediaRepairComponent.h"
#include "common/AudioFixtures.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "platform/AppDataPaths.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
juce::File writeCue (const juce::File& file, int index)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (test::writeWav (file, test::makeSine (2, 96000, 48000.0, 330.0 + 40 * index, 0.2f), 48000.0, 16));
    return file;
}

// A saved Set: pad 1 holds a library asset (its copy travels in a backup);
// pads 2 to 4 hold files chosen from `audioFolder`, outside the library: one
// alone, one the library also imported (its copy is not the pad's file), and
// one the library holds in place.
const juce::StringArray outsideFileNames { "alone.wav", "also imported.wav", "held in place.wav" };

void fillSetWithLibraryAndOutsidePads (MainComponent& main, const juce::File& audioFolder)
{
    const auto libraryCue = writeCue (audioFolder.getChildFile ("library cue.wav"), 0);
    const auto id = main.mediaLibrary().importFile (libraryCue, {});
    ASSERT_TRUE (id.isNotEmpty());
    ASSERT_TRUE (main.assignLibraryAssetToSlot (0, 0, id));

    const auto alone = writeCue (audioFolder.getChildFile (outsideFileNames[0]), 1);
    ASSERT_TRUE (main.assignFileToSlot (alone, 0, 1).has_value());

    const auto alsoImported = writeCue (audioFolder.getChildFile (outsideFileNames[1]), 2);
    ASSERT_TRUE (main.mediaLibrary().importFile (alsoImported, {}).isNotEmpty());
    ASSERT_TRUE (main.assignFileToSlot (alsoImported, 0, 2).has_value());

    const auto heldInPlace = writeCue (audioFolder.getChildFile (outsideFileNames[2]), 3);
    const auto inPlaceId = main.mediaLibrary().registerExistingFile (heldInPlace, heldInPlace.getFullPathName(), {}, {}, {});
    ASSERT_TRUE (inPlaceId.isNotEmpty());
    ASSERT_TRUE (main.assignLibraryAssetToSlot (0, 3, inPlaceId));
    ASSERT_EQ (main.setModel().findCart (0, 3)->filePath, heldInPlace.getFullPathName());

    main.markDirty();
    ASSERT_TRUE (test::runMessageLoopUntil ([&main] { return ! main.isSetModified(); }));
}

juce::StringArray listedFileNames (const std::vector<MissingMediaEntry>& entries)
{
    juce::StringArray names;
    for (const auto& entry : entries)
        names.add (entry.fileName);
    return names;
}

// The view the operator opens lists the three outside pads, and the status
// bar counts them (the view's opening recounts).
void expectOutsidePadsMissing (MainComponent& main)
{
    main.showMissingMediaRepairView();
    MissingMediaRepairComponent* view = nullptr;
    ASSERT_TRUE (test::runMessageLoopUntil ([&view] {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                if ((view = dynamic_cast<MissingMediaRepairComponent*> (window->getContentComponent())) != nullptr)
                    return true;
        return false;
    }));
    EXPECT_EQ (view->titleText(), "3 missing media files");
    EXPECT_EQ (listedFileNames (view->rows()), outsideFileNames);
    EXPECT_TRUE (test::runMessageLoopUntil ([&main] { return main.statusBar().missingMediaCount == 3; }))
        << main.statusBar().missingMediaCount;

    // A picture of the view for a person to look at.
    auto* window = view->findParentComponentOfClass<juce::DialogWindow>();
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screens");
    folder.createDirectory();
    const auto file = folder.getChildFile ("missing-media-outside-files.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (window->createComponentSnapshot (window->getLocalBounds()), out);
    delete window;
}

TEST (MissingMediaOfOutsideFiles, ARestoreOnAnotherMachineCountsAndListsThem)
{
    test::TempFolder work;
    const auto bundle = work.file ("backups/Nightly.plinovapkg");
    {
        test::ScopedAppDataFolder profileA;
        auto main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        fillSetWithLibraryAndOutsidePads (*main, work.file ("audio"));
        if (HasFatalFailure())
            return;
        BackupBundlePackage::ExportResult result;
        juce::String error;
        ASSERT_TRUE (BackupBundlePackage::exportBundle (bundle, main->captureBackupSnapshot ("Nightly"), {}, result, error,
                                                        nullptr, {}, {}))
            << error;
        test::dismissModalComponents();
        main.reset();
    }
    work.file ("audio").deleteRecursively(); // as on a new machine

    test::ScopedAppDataFolder profileB;
    ASSERT_NO_FATAL_FAILURE (test::scheduleBackupRestoreInRunningProgram (bundle));
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::runMessageLoopUntil ([&main] {
        return main->currentSetFile().isNotEmpty() && main->setModel().findCart (0, 3) != nullptr;
    }));
    // The library pad plays its restored copy; the others are counted once
    // the restored Set has opened.
    ASSERT_NE (main->setModel().findCart (0, 0), nullptr);
    EXPECT_TRUE (juce::File (main->setModel().findCart (0, 0)->filePath).existsAsFile());
    EXPECT_TRUE (test::runMessageLoopUntil ([&main] { return main->missingMediaCount() == 3; })) << main->missingMediaCount();
    expectOutsidePadsMissing (*main);
    test::dismissModalComponents();
    main.reset();
}

TEST (MissingMediaOfOutsideFiles, AProfileNeverRestoredCountsAndListsThem)
{
    test::TempFolder work;
    test::ScopedAppDataFolder profile;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (test::waitForBackgroundWork (*main));
    fillSetWithLibraryAndOutsidePads (*main, work.file ("audio"));
    if (HasFatalFailure())
        return;
    work.file ("audio").deleteRecursively();
    expectOutsidePadsMissing (*main);
    test::dismissModalComponents();
    main.reset();
}
} // namespace
} // namespace plinova
