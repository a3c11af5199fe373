// The recently deleted Sets view and the rejected-media review on their own:
// counts, details, which rows can be restored or re-imported, and what
// reaches the callbacks.

#include "backup/RecentlyDeletedSetsComponent.h"
#include "backup/RejectedMediaReviewComponent.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Builds one registry row by hand. The file is only named here, not created, so a test that needs
// it on disk has to write it itself. Both timestamps are fixed, and no test below checks how they
// are shown.
SetsRegistry::Entry deletedSet (const juce::String& id, const juce::File& file, const juce::String& name)
{
    SetsRegistry::Entry entry;
    entry.stableSetId = id;
    entry.file = file;
    entry.displayName = name;
    entry.deletedAt = "2026-03-01T14:05:09.120+01:00";
    entry.lastOpenedAt = "2026-02-28 10:00:00";
    return entry;
}

TEST (RecentlyDeletedSetsView, CountLabelFollowsTheRows)
{
    RecentlyDeletedSetsComponent view;
    // Before the first setDeletedSets the label is empty, which is not the same as the "0 deleted
    // Sets" shown once an empty list has been handed over.
    EXPECT_EQ (view.countText(), "");
    test::TempFolder folder;
    const std::vector<std::pair<int, const char*>> cases { { 0, "0 deleted Sets" }, { 1, "1 deleted Set" }, { 3, "3 deleted Sets" } };
    for (const auto& [count, expected] : cases)
    {
        std::vector<SetsRegistry::Entry> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back (deletedSet ("id" + juce::String (i), folder.file (juce::String (i) + ".plinova"), "Set"));
        // One view takes all three lists in turn, so each call has to replace the rows. If it
        // added to them, the last round would show 0 + 1 + 3 = 4 rows instead of 3.
        view.setDeletedSets (rows);
        EXPECT_EQ (view.countText(), expected);
        EXPECT_EQ (view.list().getModel()->getNumRows(), count);
    }
}

TEST (RecentlyDeletedSetsView, OnlyASetWhoseFileExistsCanBeRestored)
{
    test::TempFolder folder;
    const auto present = folder.file ("Present.plinova");
    // A single "x" is no Set database, yet it is enough for the button to come on below: the view
    // goes by the file's existence, not its contents.
    ASSERT_TRUE (present.replaceWithText ("x"));
    const auto gone = folder.file ("Gone.plinova");

    RecentlyDeletedSetsComponent view;
    juce::StringArray restored;
    view.onRestore = [&] (const juce::String& id, const juce::File& file) { restored.add (id + " " + file.getFileName()); };
    view.setDeletedSets ({ deletedSet ("id-present", present, "Present"), deletedSet ("id-gone", gone, "Gone") });

    EXPECT_TRUE (view.detailsText().startsWith ("Select a Set above to see its file path."));
    EXPECT_FALSE (view.restoreButton().isEnabled());
    // Called directly, past the disabled button: with no row selected the callback must not run.
    view.restoreSelected();
    EXPECT_TRUE (restored.isEmpty());

    view.list().selectRow (0);
    EXPECT_TRUE (view.restoreButton().isEnabled());
    EXPECT_EQ (view.detailsText(), "File path: " + present.getFullPathName() + "\nStable ID: id-present");
    view.restoreSelected();
    EXPECT_EQ (restored, juce::StringArray ("id-present Present.plinova"));

    view.list().selectRow (1);
    EXPECT_FALSE (view.restoreButton().isEnabled());
    EXPECT_TRUE (view.detailsText().startsWith ("File path: " + gone.getFullPathName() + "\nFile missing: "));
    // The row is selected but its file is missing, so the list keeps the one entry from row 0.
    // restoreSelected has to hold back by itself, not only through the disabled button.
    view.restoreSelected();
    EXPECT_EQ (restored.size(), 1);

    // The file comes back while the row is selected: the next look finds it.
    ASSERT_TRUE (gone.replaceWithText ("x"));
    view.updateDetails();
    EXPECT_TRUE (view.restoreButton().isEnabled());

    // Fewer rows: a selection past them shows the hint again.
    view.setDeletedSets ({ deletedSet ("id-present", present, "Present") });
    EXPECT_EQ (view.countText(), "1 deleted Set");
    // Row 1 was selected and only row 0 is left. The selection does not slide onto the remaining
    // Set, or the button would be enabled, since that file exists.
    EXPECT_FALSE (view.restoreButton().isEnabled());
}

TEST (RejectedMediaReviewView, TitleAndReimportOfTheSelection)
{
    const std::vector<std::pair<int, const char*>> titles { { 1, "1 file couldn't be imported" },
                                                            { 3, "3 files couldn't be imported" },
                                                            { 0, "0 files couldn't be imported" } };
    for (const auto& [count, expected] : titles)
    {
        std::vector<RejectedMediaEntry> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back ({ "f" + juce::String (i) + ".wav", "/in/f" + juce::String (i) + ".wav" });
        RejectedMediaReviewComponent view (rows);
        EXPECT_EQ (view.titleText(), expected);
        // Nothing is selected yet, so the button follows whether there are rows at all. Pressing
        // it without a selection is covered by the first reimportSelected below.
        EXPECT_EQ (view.reimportButton().isEnabled(), count > 0);
    }

    RejectedMediaReviewComponent view (std::vector<RejectedMediaEntry> { { "a.wav", "/in/a.wav" }, { "b.wav", "/in/b.wav" }, { "c.wav", "/in/c.wav" } });
    std::vector<std::vector<RejectedMediaEntry>> calls;
    view.onReimport = [&] (const std::vector<RejectedMediaEntry>& selected) { calls.push_back (selected); };

    view.reimportSelected();
    EXPECT_TRUE (calls.empty());

    view.list().selectRow (2);
    // The last argument keeps row 2 selected; by default selectRow drops the other rows. Picked in
    // the order 2, 0, the entries must still arrive in list order, a.wav before c.wav.
    view.list().selectRow (0, false, false);
    view.reimportSelected();
    ASSERT_EQ (calls.size(), 1u);
    ASSERT_EQ (calls[0].size(), 2u);
    EXPECT_EQ (calls[0][0].fullPath, "/in/a.wav");
    EXPECT_EQ (calls[0][1].fullPath, "/in/c.wav");

    view.selectAllButton().triggerClick();
    // triggerClick only posts the click, so the message loop has to run before the three rows are
    // selected.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view.list().getNumSelectedRows() == 3; }));
    view.reimportSelected();
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[1].size(), 3u);
}

TEST (RejectedMediaReviewView, ReimportClosesTheDialogAndOpenFolderCallsBack)
{
    // A raw pointer because the dialog takes ownership through setOwned below. The test must not
    // delete the view, nor use this pointer once the dialog may have closed.
    auto* view = new RejectedMediaReviewComponent (std::vector<RejectedMediaEntry> { { "a.wav", "/in/a.wav" } });
    int opened = 0, reimported = 0;
    view->onOpenFolder = [&] { ++opened; };
    view->onReimport = [&] (const std::vector<RejectedMediaEntry>&) { ++reimported; };
    // Becomes null when the view is deleted, which is how the end of the test sees that the dialog
    // is gone.
    juce::Component::SafePointer<RejectedMediaReviewComponent> safe (view);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (view);
    options.dialogTitle = "Media that couldn't be imported";
    options.resizable = false;
    options.launchAsync();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return safe != nullptr && safe->isShowing(); }));

    view->openFolderButton().triggerClick();
    // The view is used again right after this, so opening the folder must leave the dialog open.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return opened == 1; }));
    view->list().selectRow (0);
    view->reimportSelected();
    // The callback has already run when reimportSelected returns, while the closing is waited for
    // in the message loop. From here on only the SafePointer may be looked at.
    EXPECT_EQ (reimported, 1);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return safe == nullptr; }));
}
} // namespace
} // namespace plinova
