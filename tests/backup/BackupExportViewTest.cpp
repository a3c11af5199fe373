// The Backup settings page on its own, over a stand-in access record: the
// size texts, which toggle feeds which export option, what a summary fills
// in, the rows and their buttons, and the restore preview's message.

#include "backup/BackupExportView.h"
#include "backup/BackupImportPreviewText.h"
#include "backup/ByteSizeText.h"
#include "common/ShownTexts.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// The unit is picked before rounding: 1048575 is still below 1 MB, so it is divided by 1024 and
// shown as 1024.0 KB, not 1.0 MB. From KB up there is one decimal, as in 5.5 GB for five and a
// half times 1073741824. Negative sizes stay plain bytes.
TEST (BackupSizeText, FormatByteSize)
{
    const std::vector<std::pair<juce::int64, const char*>> cases {
        { -5, "-5 B" },           { 0, "0 B" },         { 1023, "1023 B" },          { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },       { 1048575, "1024.0 KB" }, { 1048576, "1.0 MB" }, { 1073741823, "1024.0 MB" },
        { 1073741824, "1.0 GB" }, { 5LL * 1073741824 + 536870912, "5.5 GB" },
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ (formatByteSize (bytes), expected) << bytes;
}

// Differs from formatByteSize in three ways. A negative size becomes 0 B, KB values carry up to
// six significant digits without trailing zeros (1500 / 1024 = 1.46484375 gives 1.46484), and GB
// values have two decimals.
TEST (BackupSizeText, FormatStorageBytes)
{
    const std::vector<std::pair<juce::int64, const char*>> cases {
        { -1, "0 B" },          { 0, "0 B" },          { 1023, "1023 B" },       { 1024, "1 KB" },
        { 1500, "1.46484 KB" }, { 1536, "1.5 KB" },    { 1048575, "1024 KB" },   { 1048576, "1.0 MB" },
        { 1073741824, "1.00 GB" }, { 1610612736, "1.50 GB" },
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ (formatStorageBytes (bytes), expected) << bytes;
}

// Reveal opens the file manager of this Linux build: the page says so.
TEST (BackupExportView, ItsTextsNameTheFileManagerOfThisLinuxBuild)
{
    // An access record without callbacks is enough to build the page, so these are its texts
    // before a summary is loaded.
    BackupExportView view ({});
    const auto texts = test::shownLabelTexts (view);
    for (const auto& word : test::windowsOnlyWords())
        EXPECT_FALSE (texts.contains (word)) << word << " in:\n" << texts;
    EXPECT_TRUE (texts.contains ("Restore, reveal in the file manager, remove prior backups, or import another package.")) << texts;
}

// Switches off one toggle at a time, clicks Create and compares the options that reach
// createBackup. Pointers to members let one loop check each field by its toggle.
TEST (BackupExportView, EachToggleFeedsTheOptionItNames)
{
    using Options = BackupBundlePackage::ExportOptions;
    const std::vector<std::pair<const char*, bool Options::*>> cases {
        { "Sets", &Options::includeSets },
        { "Media Library database", &Options::includeMediaDatabase },
        { "Audio files", &Options::includeMediaFiles },
        { "Processing preset", &Options::includeProcessingPreset },
        { "App settings", &Options::includeAppSettings },
        { "MIDI bindings", &Options::includeMidiBindings },
        { "Optimisation cache", &Options::includeOptimisationCache },
    };
    // Checking the whole list after each click also catches a toggle that feeds a second option or
    // the wrong one.
    const bool Options::*all[] = { &Options::includeSets, &Options::includeMediaDatabase, &Options::includeMediaFiles,
                                   &Options::includeProcessingPreset, &Options::includeAppSettings,
                                   &Options::includeMidiBindings, &Options::includeOptimisationCache };

    BackupExportAccess access;
    Options passed;
    juce::String passedName;
    // Starts as a path the page has no reason to pass, so the empty folder expected at the end
    // proves that the callback wrote it.
    juce::File passedFolder { "/not/passed" };
    access.createBackup = [&] (Options options, juce::String name, juce::File folder, std::function<void()>) {
        passed = options;
        passedName = name;
        passedFolder = folder;
    };
    BackupExportView view (access);
    // The loop indexes both lists together, so a different length has to stop the test here.
    ASSERT_EQ (view.includeToggles().size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        auto& toggle = view.includeToggles()[i]->toggle;
        EXPECT_EQ (toggle.getButtonText(), cases[i].first);
        // Changes the state without a click message, so the page has to go by the toggle's own
        // state when Create is clicked.
        toggle.setToggleState (false, juce::dontSendNotification);
        view.nameEditor().setText ("  Show  ", false);
        view.createButton().triggerClick();
        // triggerClick only posts a message, so createBackup has not run until the message loop
        // has.
        ASSERT_TRUE (test::runPendingMessages());
        // In the first round includeSets must be false and the other six true.
        for (auto field : all)
            EXPECT_EQ (passed.*field, field != cases[i].second) << cases[i].first;
        // Back on for the next round, which expects a single option to be off.
        toggle.setToggleState (true, juce::dontSendNotification);
    }
    // The spaces typed around the name are trimmed before it is passed on.
    EXPECT_EQ (passedName, "Show");
    EXPECT_EQ (passedFolder, juce::File()); // no summary named a folder
}

// The title also makes the file name: "A" gives /backups/A.plinovapkg, which is how the button
// test tells the rows apart.
BackupExportAccess::BackupRow listedRow (const juce::String& title, bool automatic = false)
{
    return { juce::File ("/backups/" + title + ".plinovapkg"), title, "13 Dec 2026 10:00:00", "1.5 KB", automatic };
}

// Follows one summary through the page: placeholder texts first, then the captions, the count line
// and the rows after refreshSummary, and last the layout of the list tab.
TEST (BackupExportView, SummaryFillsCaptionsCountAndRows)
{
    BackupExportAccess::Summary summary;
    summary.setCount = 3;
    summary.assetCount = 12;
    summary.sourceMediaBytes = 1536;
    summary.cacheBytes = 1048576;
    summary.location = juce::File ("/home/op/backups");
    summary.defaultLocation = juce::File ("/home/op/.config/Plinova/backups");
    summary.backups = { listedRow ("Nightly"), listedRow ("Auto", true) };

    // Counts the reads, to show that building and sizing the page does not load a summary by
    // itself.
    int loads = 0;
    BackupExportAccess access;
    access.loadSummary = [&] {
        ++loads;
        return summary;
    };
    BackupExportView view (access);
    view.setSize (760, 560);
    EXPECT_EQ (view.summaryLine().getText(), "Open Backup to calculate source media and cache size");
    EXPECT_EQ (view.backupCountLine().getText(), "Open Backup to list existing backups");
    // The toggle shows a placeholder until a summary is there. fromUTF8 is needed because
    // juce::String expects plain ASCII in a char literal.
    EXPECT_EQ (view.includeToggles()[0]->caption.getText(), juce::String::fromUTF8 ("\xe2\x80\x94"));
    EXPECT_EQ (loads, 0);

    view.refreshSummary();
    EXPECT_TRUE (view.isSummaryLoaded());
    // In the order of the toggles. The counts and sizes come from the summary above (1536 bytes as
    // 1.5 KB, 1048576 as 1.0 MB); the three captions in words do not depend on any value set
    // there.
    const char* captions[] = { "3 sets", "12 assets", "1.5 KB", "current preset", "allowlisted keys", "CC + note maps", "1.0 MB" };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (view.includeToggles()[i]->caption.getText(), captions[i]);
    EXPECT_EQ (view.summaryLine().getText(), "Estimated source media 1.5 KB + cache 1.0 MB");
    EXPECT_EQ (view.backupCountLine().getText(), "2 backups       Location: /home/op/backups");
    EXPECT_EQ (view.destinationField().getText(), "/home/op/backups");
    ASSERT_EQ (view.rowViews().size(), 2u);
    EXPECT_EQ (view.rowViews()[0]->name.getText(), "Nightly");
    // The automatic flag shows only as a mark behind the title.
    EXPECT_EQ (view.rowViews()[1]->name.getText(), "Auto  [AUTO]");
    EXPECT_FALSE (view.rowViews()[0]->restore.isVisible()); // the create tab shows

    view.selectTab (1);
    // Lays the page out for the list tab before the bounds below are read.
    view.resized();
    EXPECT_TRUE (view.rowViews()[0]->restore.isVisible());
    EXPECT_FALSE (view.nameEditor().isVisible());
    const auto& first = *view.rowViews()[0];
    // The row is checked from its right edge inwards: 4 pixels of margin, a 64 pixel remove
    // button, a gap of 10 before it, and the size text ending 8 pixels before restore.
    EXPECT_EQ (first.remove.getRight(), view.listContent().getWidth() - 4);
    EXPECT_EQ (first.remove.getWidth(), 64);
    EXPECT_EQ (first.reveal.getRight(), first.remove.getX() - 10);
    EXPECT_EQ (first.size.getRight(), first.restore.getX() - 8);
    EXPECT_EQ (view.rowViews()[1]->name.getY(), 38);
    EXPECT_EQ (view.listContent().getHeight(), view.listViewport().getHeight()); // two rows do not scroll
}

// The count line keeps the plural for one backup, and without a location it drops the whole
// Location part. Create passes on the folder from the summary, even an empty one.
TEST (BackupExportView, CountTextAndDestinationEdgeCases)
{
    struct Case
    {
        int rows;
        juce::File location;
        const char* count;
    };
    const std::vector<Case> cases {
        { 0, juce::File ("/b"), "0 backups       Location: /b" },
        { 1, juce::File ("/b"), "1 backups       Location: /b" },
        { 1, juce::File(), "1 backups" },
    };
    for (const auto& c : cases)
    {
        BackupExportAccess::Summary summary;
        summary.location = c.location;
        for (int i = 0; i < c.rows; ++i)
            summary.backups.push_back (listedRow ("B" + juce::String (i)));
        juce::File passedFolder { "/not/passed" };
        BackupExportAccess access;
        access.loadSummary = [summary] { return summary; };
        access.createBackup = [&] (BackupBundlePackage::ExportOptions, juce::String, juce::File folder,
                                   std::function<void()>) { passedFolder = folder; };
        BackupExportView view (access);
        view.setSize (760, 560);
        view.refreshSummary();
        EXPECT_EQ (view.backupCountLine().getText(), c.count);
        // An empty juce::File has an empty path, so the field is blank in the last case.
        EXPECT_EQ (view.destinationField().getText(), c.location.getFullPathName());
        view.createButton().triggerClick();
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_EQ (passedFolder, c.location);
    }
}

TEST (BackupExportView, RowButtonsReachTheAccessAndDeleteRefreshesLater)
{
    // The summary is made from this list at each load, so a deleted backup leaves the page only
    // when the page loads again.
    std::vector<BackupExportAccess::BackupRow> rows { listedRow ("A"), listedRow ("B") };
    juce::StringArray calls;
    BackupExportAccess access;
    access.loadSummary = [&] {
        BackupExportAccess::Summary summary;
        summary.backups = rows;
        return summary;
    };
    access.restoreBackup = [&] (juce::File file, std::function<void()>) { calls.add ("restore " + file.getFileName()); };
    access.revealBackup = [&] (juce::File file) { calls.add ("reveal " + file.getFileName()); };
    // Takes out the first row whatever file is named, which fits only because the test deletes row
    // 0.
    access.deleteBackup = [&] (juce::File file) {
        calls.add ("delete " + file.getFileName());
        rows.erase (rows.begin());
    };
    BackupExportView view (access);
    view.setSize (760, 560);
    view.refreshSummary();
    view.selectTab (1);

    // Using row 1 for two buttons and row 0 for the third shows that a button passes the file of
    // its own row.
    view.rowViews()[1]->restore.triggerClick();
    view.rowViews()[1]->reveal.triggerClick();
    view.rowViews()[0]->remove.triggerClick();
    // The clicks are posted and the refresh follows the delete, so the test waits for the list to
    // shrink. Row views have to be fetched again afterwards, as the old ones may be gone.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view.rowViews().size() == 1; }));
    EXPECT_EQ (calls.joinIntoString (","), "restore B.plinovapkg,reveal B.plinovapkg,delete A.plinovapkg");
    EXPECT_EQ (view.rowViews()[0]->name.getText(), "B");
    // A row made by the refresh must be visible straight away, since the list tab is still
    // selected.
    EXPECT_TRUE (view.rowViews()[0]->name.isVisible());
}

TEST (BackupExportView, RefusedFolderKeepsTheDestination)
{
    // Stands in for the setting: an accepted folder is what the next summary reports.
    bool accept = false;
    juce::File stored ("/b");
    juce::Array<juce::File> asked;
    BackupExportAccess access;
    access.loadSummary = [&] {
        BackupExportAccess::Summary summary;
        summary.location = stored;
        summary.defaultLocation = juce::File ("/default");
        return summary;
    };
    // Returning false means the folder was refused and nothing was stored. An empty folder asks
    // for the default.
    access.setBackupFolder = [&] (juce::File folder) {
        asked.add (folder);
        if (accept)
            stored = folder == juce::File() ? juce::File ("/default") : folder;
        return accept;
    };
    BackupExportView view (access);
    view.refreshSummary();

    // While folders are refused, the page must go on showing /b and not the folder that was
    // chosen.
    view.applyChosenDestination (juce::File ("/elsewhere"));
    EXPECT_EQ (view.chosenDestination(), juce::File ("/b"));
    accept = true;
    view.applyChosenDestination (juce::File ("/elsewhere"));
    EXPECT_EQ (view.chosenDestination(), juce::File ("/elsewhere"));
    view.resetDestination();
    EXPECT_EQ (view.chosenDestination(), juce::File ("/default"));
    // Reset hands over an empty folder and leaves it to the access to turn that into /default.
    EXPECT_EQ (asked.getLast(), juce::File());
}

TEST (BackupImportPreviewText, SectionsFollowThePlan)
{
    BackupBundlePackage::ImportPlan plan;
    plan.summary.backupName = "Nightly";
    plan.summary.exportedAt = "2026-12-13T10:00:00Z";
    plan.summary.cartCount = 6;
    plan.summary.assignedCartCount = 4;
    // Empty entries will do, because the text gives only their number.
    plan.sets.resize (2);
    plan.mediaFiles.resize (3);
    plan.mediaDatabaseStaged = true;
    plan.settings.set ("a", "1");

    const auto text = backupImportPreviewText (plan, true);
    EXPECT_TRUE (text.startsWith ("Name: Nightly\nExported: 2026-12-13T10:00:00Z\n\nThis backup was checksum-verified"));
    // The line between two sections holds a single space, so the expected text has "\n \n" there.
    EXPECT_TRUE (text.contains ("- Sets: 2\n- Cue pads in restored Sets: 6 total, 4 assigned\n- Media Library database: yes\n"
                                "- Media files: 3\n- Optimisation cache files: 0\n- Settings keys: 1\n \nSafety:\n"));
    EXPECT_TRUE (text.endsWith ("- The backup package stays intact.\n \nNext steps:\n- Plinova restarts after preparing the "
                                "backup contents.\n- Import Backup continues the restore.\n- Cancel leaves the current "
                                "library unchanged."));

    // The second argument alone decides whether the next steps are added.
    EXPECT_FALSE (backupImportPreviewText (plan, false).contains ("Next steps"));
    // The warning needs both conditions: Sets in the plan and no assigned pad among them. The
    // total of 6 pads does not prevent it.
    plan.summary.assignedCartCount = 0;
    EXPECT_TRUE (backupImportPreviewText (plan, false).endsWith ("stays intact.\nHeads up: this backup's Set payload has no "
                                                                 "assigned Cue Pads. It can still restore the media "
                                                                 "library/settings, but the cartwall may look empty."));
    // Still no assigned pads, but without Sets there is no cartwall to warn about.
    plan.sets.clear();
    EXPECT_FALSE (backupImportPreviewText (plan, false).contains ("Heads up"));
}
} // namespace
} // namespace plinova
