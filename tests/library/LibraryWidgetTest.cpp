/*
 * Tests the library panel from its plain helpers up to the assembled widget. Tables of cases cover
 * list selection, drag payloads, the reorder position and the texts of a file row; the fixture
 * tests then drive a widget over a real library in a temporary folder through keys, drops, menus
 * and modal dialogs. Results are read from the widget, from the library and in places from the
 * database file through the sqlite3 tool. A library change reaches the widget as a pending
 * message, so settle runs between such a change and a check that depends on it.
 */
#include <gtest/gtest.h>

#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "library/LibraryDragPayload.h"
#include "library/LibraryFolderNameDialog.h"
#include "library/LibraryWidgetComponent.h"
#include "library/ListSelection.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"
#include "ui/UiTestSupport.h"

namespace plinova
{
namespace
{
using library_widget_detail::FileListView;
using library_widget_detail::FolderListView;
using library_widget_detail::kAllFilesKey;
using library_widget_detail::parseMediaDragPayload;

// Puts the selected rows, the anchor and the last row into one string, so a single comparison
// covers the whole state: "{2,3} a2 l3".
juce::String describe (const ListSelection& s)
{
    juce::StringArray rows;
    for (const auto r : s.rows)
        rows.add (juce::String (r));
    return "{" + rows.joinIntoString (",") + "} a" + juce::String (s.anchor) + " l" + juce::String (s.last);
}

// Each case starts from a new selection, so "from nothing" means no rows and no anchor. Toggling a
// row off still leaves anchor and last on it. An extension runs from the anchor in either
// direction: anchor 5 extended to 2 gives rows 2 to 5 with the anchor unchanged.
TEST (ListSelectionTest, Operations)
{
    struct Case
    {
        const char* name;
        // In the cases, moveBy takes the step, the number of rows and whether to extend. With no
        // selection Down lands on the first row and Up on the last, row 4 of 5; with no rows at
        // all the selection is cleared.
        std::function<void (ListSelection&)> run;
        const char* expected;
    };
    const std::vector<Case> cases {
        { "selectOnly", [] (ListSelection& s) { s.selectOnly (3); }, "{3} a3 l3" },
        { "toggle adds", [] (ListSelection& s) { s.selectOnly (1); s.toggle (4); }, "{1,4} a4 l4" },
        { "toggle removes", [] (ListSelection& s) { s.selectOnly (1); s.toggle (1); }, "{} a1 l1" },
        { "extend without anchor", [] (ListSelection& s) { s.extendTo (2); }, "{2} a2 l2" },
        { "extend upwards keeps anchor", [] (ListSelection& s) { s.selectOnly (5); s.extendTo (2); }, "{2,3,4,5} a5 l2" },
        { "selectAll", [] (ListSelection& s) { s.selectAll (5); }, "{0,1,2,3,4} a0 l4" },
        { "selectAll of nothing", [] (ListSelection& s) { s.selectOnly (1); s.selectAll (0); }, "{} a-1 l-1" },
        { "Down from nothing", [] (ListSelection& s) { s.moveBy (1, 5, false); }, "{0} a0 l0" },
        { "Up from nothing", [] (ListSelection& s) { s.moveBy (-1, 5, false); }, "{4} a4 l4" },
        { "Shift+Down from row 2", [] (ListSelection& s) { s.selectOnly (2); s.moveBy (1, 5, true); }, "{2,3} a2 l3" },
        { "Down clamps at the end", [] (ListSelection& s) { s.selectOnly (4); s.moveBy (1, 5, false); }, "{4} a4 l4" },
        { "Shift+Up from nothing", [] (ListSelection& s) { s.moveBy (-1, 3, true); }, "{2} a2 l2" },
        { "move in an empty list", [] (ListSelection& s) { s.selectOnly (1); s.moveBy (1, 0, false); }, "{} a-1 l-1" },
    };
    for (const auto& c : cases)
    {
        ListSelection s;
        c.run (s);
        EXPECT_EQ (describe (s), c.expected) << c.name;
    }
}

TEST (MediaDragPayloadTest, Parsing)
{
    // The multi form splits at commas and drops blank entries but doesn't trim the others, so "
    // media_b" keeps its space. In a queue row the id is what follows the second colon, which lets
    // "media:c" contain one itself; without a second colon there is no id. Prefixes are matched by
    // case.
    const std::vector<std::pair<juce::String, juce::StringArray>> cases {
        { "plinova-media:media_a", { "media_a" } },
        { "plinova-media-multi:media_a,,media_b, ", { "media_a", "media_b" } },
        { "plinova-media-multi:media_a, media_b", { "media_a", " media_b" } },
        { "plinova-deck-queue-row:row7:media_c", { "media_c" } },
        { "plinova-deck-queue-row:row7:media:c", { "media:c" } },
        { "plinova-deck-queue-row:media_c", {} },
        { "plinova-media:   ", {} },
        { "Plinova-media:media_a", {} },
        { "plinova-folder-reorder:libf_a", {} },
        { "", {} },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseMediaDragPayload (text), expected) << text;
    // A folder reorder drag has its own parser and yields no media ids in the table above, so
    // moving a folder can't be taken for adding files.
    EXPECT_EQ (library_widget_detail::parseFolderReorderPayload ("plinova-folder-reorder:libf_a"), "libf_a");
}

TEST (PadDragPayloadTest, PadsResolveThroughTheLookup)
{
    // One pad is filled, bank 1 slot 4; other pads answer with an empty id.
    const auto lookup = [] (int bank, int slot) { return bank == 1 && slot == 4 ? juce::String ("media_pad") : juce::String(); };
    // A pad payload carries bank and slot. "plinova:1:4:2" shows that a surplus part voids the
    // payload: if it were ignored, the lookup would have answered for pad 1:4. A media payload
    // passes through without the lookup.
    const std::vector<std::pair<juce::String, juce::StringArray>> cases {
        { "plinova:1:4", { "media_pad" } },
        { "plinova-cart:1:4", { "media_pad" } },
        { "plinova:0:0", {} }, // an empty pad
        { "plinova:1:x", {} },
        { "plinova:1:4:2", {} },
        { "plinova:-1:4", {} },
        { "plinova-media:media_a", { "media_a" } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (library_widget_detail::dragPayloadAssetIds (text, lookup), expected) << text;
    // Calling an empty std::function would throw, so a missing lookup has to be handled before a
    // pad is resolved.
    EXPECT_TRUE (library_widget_detail::dragPayloadAssetIds ("plinova:1:4", {}).isEmpty());
}

// Rows are 24 pixels high and a folder is inserted before or after a row depending on which half
// the pointer is in. In row 1, y = 35 is 11 pixels down and gives 0, while y = 36 is 12 down and
// gives 1. Above the first folder the result is 0, and y = 500 is held to the 3 folders that
// exist.
TEST (FolderListViewTest, ReorderInsertIndex)
{
    struct Case
    {
        int y, rows, expected;
    };
    // rows counts "All Media"; the index counts folders only.
    const std::vector<Case> cases {
        { 50, 1, 0 }, { 10, 4, 0 }, { 30, 4, 0 }, { 40, 4, 1 }, { 24 + 11, 4, 0 }, { 24 + 12, 4, 1 },
        { 3 * 24 + 18, 4, 3 }, { 3 * 24 + 5, 4, 2 }, { 500, 4, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FolderListView::reorderInsertIndexFor (c.y, c.rows), c.expected) << c.y << " " << c.rows;
}

TEST (FileListViewTest, BadgesAndDurations)
{
    // The colour is looked up from the label, so "WAV" and "wav" would match. Both spellings of
    // aiff share a colour, and m4a and an empty codec share the fallback.
    const std::vector<std::pair<juce::String, juce::uint32>> badges {
        { "mp3", 0xff8a2929 }, { "WAV", 0xff2e5e8a }, { "flac", 0xff8a6a29 }, { "ogg", 0xff2e8a5e },
        { "aif", 0xff5e2e8a }, { "AIFF", 0xff5e2e8a }, { "m4a", 0xff404048 }, { "", 0xff404048 },
    };
    for (const auto& [codec, colour] : badges)
        EXPECT_EQ (FileListView::codecBadgeColour (FileListView::codecBadgeLabel (codec)).getARGB(), colour) << codec;
    EXPECT_EQ (FileListView::codecBadgeLabel (""), "---");
    EXPECT_EQ (FileListView::codecBadgeLabel ("m4a"), "M4A");

    const juce::String dash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    // Milliseconds are cut off, not rounded: 59999 stays "0:59". Minutes don't carry into hours,
    // so 4503000 ms reads "75:03", and zero or a negative length shows a dash.
    const std::vector<std::pair<int, juce::String>> durations {
        { 59999, "0:59" }, { 61000, "1:01" }, { 75 * 60000 + 3000, "75:03" }, { 0, dash }, { -5, dash },
    };
    for (const auto& [ms, text] : durations)
        EXPECT_EQ (FileListView::formatDuration (ms), text) << ms;
}

// --- the widget over a real library -----------------------------------------

class LibraryWidgetTest : public test::UiFixture
{
protected:
    void SetUp() override
    {
        // This override hides the base version, so the base set-up has to be called explicitly,
        // and it comes before the library is opened.
        UiFixture::SetUp();
        ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError();
    }

    // The counter runs on across calls, so a second batch continues the ids instead of repeating
    // them: 3 assets and then 2 give numbers 0 to 4. A failed ASSERT ends this helper but not the
    // calling test.
    void addAssets (int count, const juce::String& parentFolder = {})
    {
        for (int i = 0; i < count; ++i)
        {
            MediaAsset asset;
            // Padding to 12 digits makes text order equal number order and gives ids that tests
            // can spell out, such as media_000000000003.
            asset.id = "media_" + juce::String (assetCounter).paddedLeft ('0', 12);
            asset.title = "Track " + juce::String (assetCounter);
            asset.original_filename = "file" + juce::String (assetCounter) + ".wav";
            // The remainder has to match the length of the list, seven entries; the last one is an
            // asset without a codec.
            asset.codec = juce::StringArray ({ "mp3", "wav", "flac", "ogg", "aiff", "m4a", "" })[assetCounter % 7];
            asset.duration_ms = 1000 * (17 + assetCounter * 13);
            asset.parent_folder_path = parentFolder;
            ++assetCounter;
            ASSERT_TRUE (test::insertLibraryAsset (library, asset, {}, false));
        }
        // Loaded once after the loop, when the rows of this batch are in the database.
        ASSERT_TRUE (library.loadAssets());
    }

    // Delivers the library's pending change message to the widget.
    void settle() { library.dispatchPendingMessages(); }

    // The folders in listed order with their stored positions, joined by spaces: "first@0 third@1
    // second@2".
    juce::String order()
    {
        juce::StringArray names;
        for (const auto& row : library.listLibraryFolders())
            names.add (row.folderName + "@" + juce::String (row.position));
        return names.joinIntoString (" ");
    }

    // Asks the database file itself, so a value seen here has been written and isn't merely held
    // by the widget or the library.
    juce::String query (const juce::String& sql) { return test::sqlite3Output (library.getDatabaseFile(), sql).trim(); }

    // The pictures go into the build tree and not into the temporary folder, so they remain after
    // the run.
    juce::File rendersFolder()
    {
        auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("library-widget-renders");
        folder.createDirectory();
        return folder;
    }

    void writePng (juce::Component& component, const juce::String& name)
    {
        auto image = test::snapshot (component);
        juce::FileOutputStream out (rendersFolder().getChildFile (name + ".png"));
        // The stream opens an existing file at its end. Without going back to the start and
        // truncating, a new picture would be appended to the one from an earlier run.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Declared before the library, so the library is destroyed first and the folder with its
    // database afterwards.
    test::TempFolder temp;
    MediaLibrary library;
    int assetCounter = 0;
};

// The folder list shows one row more than there are folders because of "All Media". With 2 folders
// that is 3 * 24 = 72 pixels and with none 24. Ten folders would need 11 * 24 = 264 but are capped
// at 145.
TEST_F (LibraryWidgetTest, FolderViewportTakesTwoFifthsAtMostAndNeverMoreThanItsRows)
{
    addAssets (12);
    struct Case
    {
        int folders, expected;
    };
    for (const auto& [folders, expected] : std::vector<Case> { { 10, 145 }, { 2, 72 }, { 0, 24 } })
    {
        // Each round starts without folders, while the twelve assets stay in the library.
        for (const auto& row : library.listLibraryFolders())
            library.deleteLibraryFolder (row.id);
        const char* names[] = { "Drums", "Vocals", "Stings", "Beds", "Jingles", "Idents", "Sweepers", "Promos", "Ads", "News" };
        for (int i = 0; i < folders; ++i)
        {
            const auto id = library.createLibraryFolder (names[i]);
            // Folder number i receives asset number i, so the ten folders depend on at least ten
            // assets having been added.
            library.addAssetToLibraryFolder (id, { "media_" + juce::String (i).paddedLeft ('0', 12) });
        }

        for (const auto* theme : { &defaultDarkTheme(), &lightTheme(), &oceanTheme() })
        {
            // The theme is set before the widget is built, and a new widget is built for each
            // theme.
            useTheme (*theme);
            LibraryWidgetComponent widget;
            widget.setMediaLibrary (&library);
            widget.setBounds (0, 0, 300, 400);
            EXPECT_EQ (widget.getFolderViewport().getHeight(), expected) << folders << " folders";
            EXPECT_EQ (widget.getFolderViewport().getY(), 30);
            // A current folder, a selection of two files and the cursor bar.
            if (folders > 0)
                widget.getFolderList().selectFolder (1);
            widget.getFileList().keyPressed (juce::KeyPress (juce::KeyPress::downKey));
            widget.getFileList().keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0));
            // The last part of the theme id goes into the file name, so themes and folder counts
            // don't overwrite each other's pictures.
            writePng (widget, "library-widget-" + juce::String (folders) + "-folders-"
                                  + theme->id.fromLastOccurrenceOf (".", false, false));
        }
        useTheme (defaultDarkTheme());
    }
}

// The fixture has opened a library, but this widget is never given it. The "All Media" row is
// still there with no members, the file list shrinks to a height of 1, and no name counts as
// available.
TEST_F (LibraryWidgetTest, EmptyPanelWithoutLibrary)
{
    LibraryWidgetComponent widget;
    widget.setBounds (0, 0, 300, 400);
    ASSERT_EQ (widget.getFolderList().getRows().size(), 1u);
    EXPECT_EQ (widget.getFolderList().getRows()[0].name, "All Media");
    EXPECT_EQ (widget.getFolderList().getRows()[0].memberCount, 0);
    EXPECT_EQ (widget.getFileList().getHeight(), 1);
    EXPECT_FALSE (widget.isLibraryFolderNameAvailable ("x", {}));
    EXPECT_FALSE (widget.getWatchedFoldersBlock().isVisible());
    writePng (widget, "library-widget-no-library-dark");
}

TEST_F (LibraryWidgetTest, NameCheckAndDialogFlowsWriteTheFolders)
{
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);

    // Create "Drums" through the dialog.
    widget.showCreateLibraryFolderDialog();
    auto* dialog = dynamic_cast<LibraryFolderNameDialog*> (juce::Component::getCurrentlyModalComponent() != nullptr
                                                               ? juce::Component::getCurrentlyModalComponent()->getChildComponent (0)
                                                               : nullptr);
    // The first attempt looks at the first child of the modal component. If that is something
    // else, such as a part of the window frame, the dialog is taken from the window as its
    // content.
    if (dialog == nullptr)
        if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
            dialog = dynamic_cast<LibraryFolderNameDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    // The field is still empty, and an empty name can't be confirmed.
    EXPECT_FALSE (dialog->getConfirmButton().isEnabled());
    dialog->getNameField().setText ("Drums", true);
    // The text field reports a change through a posted message, so the button follows only once
    // the message loop has run.
    EXPECT_TRUE (test::runMessageLoopUntil ([dialog] { return dialog->getConfirmButton().isEnabled(); }));
    dialog->getConfirmButton().triggerClick();
    // triggerClick is posted as well; the folder exists only after the click has been handled.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return library.listLibraryFolders().size() == 1; }));
    // The dialog has to be gone before the next one opens, or the lookup of the modal component
    // below could find the old one.
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    settle();

    // "drums": Create stays disabled.
    widget.showCreateLibraryFolderDialog();
    auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (window, nullptr);
    dialog = dynamic_cast<LibraryFolderNameDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    dialog->getNameField().setText ("drums", true);
    // The button is already disabled, so waiting for that state would prove nothing. The pending
    // messages are run instead, so that the new text has been checked before the button is read.
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_FALSE (dialog->getConfirmButton().isEnabled());
    EXPECT_FALSE (dialog->isNameValid());
    // A free name enables the button again, which shows that the dialog is still following the
    // field after the refusal.
    dialog->getNameField().setText ("Drum", true);
    EXPECT_TRUE (test::runMessageLoopUntil ([dialog] { return dialog->getConfirmButton().isEnabled(); }));
    dialog->getNameField().setText ("  ", true);
    EXPECT_TRUE (test::runMessageLoopUntil ([dialog] { return ! dialog->getConfirmButton().isEnabled(); }));
    dialog->getCancelButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));

    // Rename "Drums" to "DRUMS": allowed, the folder itself is left out.
    const auto id = library.listLibraryFolders().front().id;
    // With no folder to leave out, "DRUMS" collides with the stored "Drums"; with the folder's own
    // id it doesn't.
    EXPECT_FALSE (widget.isLibraryFolderNameAvailable ("DRUMS", {}));
    EXPECT_TRUE (widget.isLibraryFolderNameAvailable ("DRUMS", id));
    widget.showRenameLibraryFolderDialog (id, "Drums");
    window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (window, nullptr);
    dialog = dynamic_cast<LibraryFolderNameDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    // The dialog opens with the current name, which is valid for the folder itself, so it can be
    // confirmed unchanged.
    EXPECT_TRUE (dialog->getConfirmButton().isEnabled());
    dialog->getNameField().setText ("DRUMS", true);
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_TRUE (dialog->getConfirmButton().isEnabled());
    dialog->getConfirmButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));

    // One row at position 0: the rename changed the existing folder, added none and left its place
    // alone.
    EXPECT_EQ (query ("select folder_name, position from library_folders"), "DRUMS|0");
    settle();
    // Row 0 is "All Media", so the single folder is row 1.
    ASSERT_EQ (widget.getFolderList().getRows().size(), 2u);
    EXPECT_EQ (widget.getFolderList().getRows()[1].name, "DRUMS");
}

// Each way out of the dialog must call back one time, with the trimmed name if it was confirmed
// and with an empty string otherwise.
TEST_F (LibraryWidgetTest, DialogDeliversExactlyOnce)
{
    struct Case
    {
        const char* name;
        std::function<void (LibraryFolderNameDialog&, juce::DialogWindow&)> act;
        juce::String expected;
    };
    const std::vector<Case> cases {
        { "Return twice", [] (LibraryFolderNameDialog& d, juce::DialogWindow&)
          { d.getNameField().setText ("  Beds  ", true);
            d.getNameField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            // The second Return arrives before the message loop has run, while the dialog is still
            // there; it must not deliver the name again.
            d.getNameField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); }, "Beds" },
        { "Cancel", [] (LibraryFolderNameDialog& d, juce::DialogWindow&) { d.getCancelButton().triggerClick(); }, "" },
        { "Escape in the field", [] (LibraryFolderNameDialog& d, juce::DialogWindow&)
          { d.getNameField().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, "" },
        { "window closed", [] (LibraryFolderNameDialog&, juce::DialogWindow& w) { w.exitModalState (0); }, "" },
        { "disabled confirm", [] (LibraryFolderNameDialog& d, juce::DialogWindow& w)
          { d.getNameField().setText ("taken", true); d.getNameField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            // Return does nothing while the name is refused, so the case has to end the modal
            // state itself, or the wait below would not finish.
            w.exitModalState (0); }, "" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray results;
        // The name check refuses just "taken". The callback refers to results, a local of this
        // round, so the round waits for both the end of the modal state and the delivery.
        auto* window = showLibraryFolderNameDialog (nullptr, "New Library Folder", "Create", {},
                                                    [] (const juce::String& n) { return n != "taken"; },
                                                    [&results] (const juce::String& n) { results.add (n); });
        ASSERT_NE (window, nullptr);
        auto* dialog = dynamic_cast<LibraryFolderNameDialog*> (window->getContentComponent());
        ASSERT_NE (dialog, nullptr);
        c.act (*dialog, *window);
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; })) << c.name;
        ASSERT_TRUE (test::runMessageLoopUntil ([&results] { return ! results.isEmpty(); })) << c.name;
        ASSERT_TRUE (test::runPendingMessages()) << c.name; // a second delivery would be posted by now
        // StringArray built from an empty string holds one entry, so a cancelled dialog has to
        // deliver one empty string and not stay silent.
        EXPECT_EQ (results, juce::StringArray (c.expected)) << c.name;
    }
}

// Checks that the dialog sets its own height to suit the wrapped description, and renders it in
// three themes.
TEST_F (LibraryWidgetTest, DialogFitsItsDescription)
{
    for (const auto* theme : { &defaultDarkTheme(), &lightTheme(), &windowsXpTheme() })
    {
        useTheme (*theme);
        // Neither a name check nor a callback is passed. The confirm button is still enabled for
        // "Drums", so a missing check refuses nothing.
        LibraryFolderNameDialog dialog ("Rename", "Drums", {}, {});
        // The height of 10 is a dummy: the dialog keeps the width and replaces the height with
        // that of its description at this width plus 144.
        dialog.setSize (460, 10);
        EXPECT_EQ (dialog.getWidth(), 460);
        EXPECT_EQ (dialog.getHeight(), dialog.descriptionHeight (460) + 144);
        EXPECT_TRUE (dialog.getConfirmButton().isEnabled());
        juce::Component backdrop;
        backdrop.setOpaque (true);
        juce::DialogWindow window ("Rename Library Folder", paletteColour (ThemeRole::dialogBackground), true, false);
        window.setUsingNativeTitleBar (false);
        // The dialog lives on the stack, so the window must not own it; the second argument sizes
        // the window to fit it.
        window.setContentNonOwned (&dialog, true);
        writePng (window, "library-folder-name-dialog-" + theme->id.fromLastOccurrenceOf (".", false, false));
        // Detaches the dialog while both objects still exist.
        window.clearContentComponent();
    }
}

TEST_F (LibraryWidgetTest, DraggedAssetsJoinAFolderOnceAndLeaveIt)
{
    addAssets (3);
    const auto kit = library.createLibraryFolder ("Kit");
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& files = widget.getFileList();
    auto& folders = widget.getFolderList();
    ASSERT_EQ (files.getRows().size(), 3u);

    // Select all three and drag them onto the folder row.
    files.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    // Row 1 belongs to the selection, so dragging it carries the ids of the whole selection.
    const auto payload = files.dragDescriptionForRow (1);
    EXPECT_TRUE (payload.startsWith ("plinova-media-multi:"));
    // Row 0 covers y from 0 to 23, so y = 34 lies in row 1, the first folder.
    const juce::Point<int> onKit (40, 24 + 10);
    // The second round drops the same files again; the count stays at 3 because the memberships
    // already exist.
    for (int round = 0; round < 2; ++round)
    {
        juce::DragAndDropTarget::SourceDetails details (payload, &files, onKit);
        ASSERT_TRUE (folders.isInterestedInDragSource (details));
        folders.itemDragMove (details);
        // The target row is marked while the drag is over it and must be cleared by the drop.
        EXPECT_EQ (folders.getMediaDropRow(), 1);
        folders.itemDropped (details);
        EXPECT_EQ (folders.getMediaDropRow(), -1);
        EXPECT_EQ (query ("select count(*) from library_folder_members"), "3");
        settle();
    }
    // A drop on "All Media" adds nothing anywhere.
    juce::DragAndDropTarget::SourceDetails onAll (payload, &files, { 40, 10 });
    folders.itemDragMove (onAll);
    EXPECT_EQ (folders.getMediaDropRow(), -1);

    // Show the folder, select all, "Remove 3 from this folder".
    folders.selectFolder (1);
    // Selecting a folder also switches the file list to that folder, which is what makes "Remove
    // from this folder" appear.
    ASSERT_EQ (files.getSourceMode(), FileListView::FileListSource::LibraryFolder);
    ASSERT_EQ (files.getRows().size(), 3u);
    files.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    // Row 2 is part of the selection, so the menu speaks for the three files and offers no
    // preview.
    const auto menu = files.buildContextMenu (2);
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            texts.add (it.getItem().text);
    EXPECT_EQ (texts, juce::StringArray ({ "Reveal in File Manager", "Remove 3 from this folder", "Remove 3 from library..." }));
    // The first argument is the row and the second the item id. The action applies to the
    // selection of row 2, so three memberships go at once.
    files.performContextMenuItem (2, 3);
    EXPECT_EQ (query ("select count(*) from library_folder_members where library_folder_id = '" + kit + "'"), "0");
    settle();
    // The list follows the library only after the change message has been delivered.
    EXPECT_TRUE (files.getRows().empty());
}

TEST_F (LibraryWidgetTest, CuePadsDraggedOntoAFolderAddTheirAsset)
{
    addAssets (2);
    const auto kit = library.createLibraryFolder ("Kit");
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& folders = widget.getFolderList();
    const juce::Point<int> onKit (40, 24 + 10);
    // A pad drag names bank and slot, not an asset, so the widget needs a lookup to turn it into
    // an id.
    juce::DragAndDropTarget::SourceDetails pad ("plinova:0:3", &widget, onKit);

    // Without a lookup a pad means nothing to the library.
    EXPECT_FALSE (folders.isInterestedInDragSource (pad));

    widget.setPadAssetLookup ([] (int bank, int slot) { return bank == 0 && slot == 3 ? juce::String ("media_000000000001") : juce::String(); });
    ASSERT_TRUE (folders.isInterestedInDragSource (pad));
    folders.itemDropped (pad);
    EXPECT_EQ (library.listLibraryFolderMembers (kit), juce::StringArray ("media_000000000001"));
    // The lookup has nothing for slot 4, so the drag is refused while it hovers and not first at
    // the drop.
    EXPECT_FALSE (folders.isInterestedInDragSource (juce::DragAndDropTarget::SourceDetails ("plinova:0:4", &widget, onKit)));

    // Onto the panel while the folder is shown.
    settle();
    folders.selectFolder (1);
    // This lookup answers with asset 0 for any pad, a different asset from the one already in the
    // folder, so the drop below must raise the count from 1 to 2.
    widget.setPadAssetLookup ([] (int, int) { return juce::String ("media_000000000000"); });
    // The point is in the panel's own coordinates, not over a folder row; such a drop goes to the
    // folder currently shown.
    juce::DragAndDropTarget::SourceDetails anywhere ("plinova-cart:2:0", &widget, { 100, 300 });
    ASSERT_TRUE (widget.isInterestedInDragSource (anywhere));
    widget.itemDropped (anywhere);
    EXPECT_EQ (library.listLibraryFolderMembers (kit).size(), 2);
}

TEST_F (LibraryWidgetTest, DoubleClickOrThePreviewItemPreviewsOneAsset)
{
    addAssets (3);
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& files = widget.getFileList();
    juce::StringArray previews;
    widget.onPreviewAsset = [&previews] (const juce::String& id, const juce::String& title) { previews.add (id + "|" + title); };

    // Calls the handler directly with a made-up event whose click count is 2, so no real pointer
    // or timing is involved.
    const auto doubleClick = [&files] (juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        files.mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f,
                                                  0.0f, 0.0f, 0.0f, &files, &files, now, at, now, 2, false));
    };
    // y = 34 falls in row 1, which holds asset 1. The next two must do nothing: y = 120 would be
    // row 5 of 3, and a double click with Ctrl held isn't a preview.
    doubleClick ({ 40.0f, 24.0f + 10.0f }, juce::ModifierKeys::leftButtonModifier);
    doubleClick ({ 40.0f, 24.0f * 5.0f }, juce::ModifierKeys::leftButtonModifier); // below the rows
    doubleClick ({ 40.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (previews, juce::StringArray ("media_000000000001|Track 1"));

    // "Preview" heads the menu of one row, not of a multi-selection.
    const auto singleMenu = files.buildContextMenu (2);
    // The iterator refers to the menu it walks, so the menu is kept in a variable of its own.
    juce::PopupMenu::MenuItemIterator single (singleMenu);
    ASSERT_TRUE (single.next());
    EXPECT_EQ (single.getItem().text, "Preview");
    // Uses the id found in the menu, which ties the item that reads "Preview" to the action it
    // starts.
    files.performContextMenuItem (2, single.getItem().itemID);
    // StringArray gives an empty string for an index past its end, so a missing second preview
    // fails the comparison instead of crashing.
    EXPECT_EQ (previews[1], "media_000000000002|Track 2");
    files.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    const auto multiMenu = files.buildContextMenu (2);
    juce::PopupMenu::MenuItemIterator multi (multiMenu);
    ASSERT_TRUE (multi.next());
    EXPECT_EQ (multi.getItem().text, "Reveal in File Manager");
}

TEST_F (LibraryWidgetTest, SingleRowMenuListsUsedInOtherFoldersAndTheSourceFolder)
{
    // The parent path is what brings the source folder section into the menu; its last part,
    // "Drums", is the name shown.
    addAssets (2, "/music/Drums");
    const auto a = library.createLibraryFolder ("A");
    const auto b = library.createLibraryFolder ("B");
    library.addAssetToLibraryFolder (a, { "media_000000000000" });
    // The asset is in A and in B while A is shown, so "In folders" must offer B and leave A to
    // "Remove from this folder".
    library.addAssetToLibraryFolder (b, { "media_000000000000" });
    LibraryWidgetComponent widget;
    widget.onBuildUsedInMenu = [] (const juce::String&) { juce::PopupMenu m; m.addItem (1, "Set One"); return m; };
    juce::StringArray folderActions;
    // These callbacks just record the key they are given, so choosing the items changes nothing in
    // the library.
    widget.onRefreshFolder = [&folderActions] (const juce::String& key) { folderActions.add ("refresh " + key); };
    widget.onRemoveFolder = [&folderActions] (const juce::String& key) { folderActions.add ("remove " + key); };
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    widget.getFolderList().selectFolder (1); // A
    auto& files = widget.getFileList();
    ASSERT_EQ (files.getRows().size(), 1u);
    juce::StringArray texts;
    const auto menu = files.buildContextMenu (0);
    // Separators are written as "-", so the comparison covers the grouping as well as the texts.
    // The iterator doesn't go into submenus, which is why "Set One" isn't in the list.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().isSeparator ? "-" : it.getItem().text);
    EXPECT_EQ (texts, juce::StringArray ({ "Preview", "-", "Reveal in File Manager", "Used in", "-", "Remove from this folder",
                                           "Remove from library...", "-", "In folders", "Remove from \"B\"", "-",
                                           "Source folder: Drums", "Refresh source folder",
                                           "Remove source folder from library..." }));
    // The source folder's items hand its path on.
    files.performContextMenuItem (0, 5);
    files.performContextMenuItem (0, 6);
    EXPECT_EQ (folderActions, juce::StringArray ({ "refresh /music/Drums", "remove /music/Drums" }));
    // The "In folders" item removes that one membership only.
    files.performContextMenuItem (0, 100);
    // B was the only entry under "In folders", reached by item id 100; the membership in A has to
    // survive.
    EXPECT_EQ (library.listFoldersOfAsset ("media_000000000000"), juce::StringArray (a));
}

TEST_F (LibraryWidgetTest, ReorderDropStoresTheNewOrder)
{
    library.createLibraryFolder ("first");
    const auto second = library.createLibraryFolder ("second");
    library.createLibraryFolder ("third");
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& folders = widget.getFolderList();

    const juce::String payload = juce::String ("plinova-folder-reorder:") + second;
    // y = 90 is 18 pixels into row 3, the lower half of "third", so the folder is to go after it.
    juce::DragAndDropTarget::SourceDetails lowerHalfOfThird (payload, &folders, { 40, 3 * 24 + 18 });
    ASSERT_TRUE (folders.isInterestedInDragSource (lowerHalfOfThird));
    folders.itemDragMove (lowerHalfOfThird);
    // The index counts places in the list as it still stands, with "second" in it: 3 is the end.
    // Once the folder is taken out of its old place, it lands at position 2.
    EXPECT_EQ (folders.getReorderInsertIndex(), 3);
    folders.itemDropped (lowerHalfOfThird);
    EXPECT_EQ (folders.getReorderInsertIndex(), -1);
    EXPECT_EQ (order(), "first@0 third@1 second@2");
    // Confirms in the database file that the new order was stored.
    EXPECT_EQ (query ("select folder_name from library_folders order by position"), "first\nthird\nsecond");
}

TEST_F (LibraryWidgetTest, MoveLibraryFolder)
{
    struct Case
    {
        // "to" is an insert index in the list before the move. Moving c from 2 to 4 puts it before
        // e, giving a b d c e. The folder's own index and the one after it both mean no move, 99
        // is held to the end, and -3 to the start.
        int from, to;
        const char* expected;
    };
    const std::vector<Case> cases {
        { 2, 4, "a@0 b@1 d@2 c@3 e@4" },
        { 2, 2, "a@0 b@1 c@2 d@3 e@4 (untouched)" },
        { 2, 3, "a@0 b@1 c@2 d@3 e@4 (untouched)" },
        { 4, 0, "e@0 a@1 b@2 c@3 d@4" },
        { 0, 99, "b@0 c@1 d@2 e@3 a@4" },
        { 1, -3, "b@0 a@1 c@2 d@3 e@4" },
    };
    for (const auto& c : cases)
    {
        // Removes the folders of the previous case, so that positions start again at 0.
        for (const auto& row : library.listLibraryFolders())
            library.deleteLibraryFolder (row.id);
        juce::StringArray ids;
        for (const auto* name : { "a", "b", "c", "d", "e" })
            ids.add (library.createLibraryFolder (name));
        LibraryWidgetComponent widget;
        widget.setMediaLibrary (&library);
        // Stamps taken before the move: for an untouched case the same stamps afterwards show that
        // no row was rewritten, not merely that the order came out equal.
        const auto before = query ("select group_concat(updated_at) from library_folders");
        juce::Thread::sleep (2); // updated_at has millisecond resolution
        widget.moveLibraryFolder (ids[c.from], c.to);
        juce::String expected (c.expected);
        if (expected.endsWith (" (untouched)"))
        {
            EXPECT_EQ (query ("select group_concat(updated_at) from library_folders"), before) << c.from << "->" << c.to;
            // The marker is part of the test table, not of the order, so it is cut off before the
            // comparison.
            expected = expected.upToFirstOccurrenceOf (" (", false, false);
        }
        EXPECT_EQ (order(), expected) << c.from << "->" << c.to;
    }
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    // An unknown id has to be ignored; the library still holds the folders of the last case here.
    widget.moveLibraryFolder ("libf_missing", 0); // nothing happens
}

TEST_F (LibraryWidgetTest, DesktopDropsFindTheirTargetFolder)
{
    addAssets (1);
    const auto kit = library.createLibraryFolder ("Kit");
    const auto dropFolder = temp.file ("drop");
    // Creates "drop" on the way to "inner", so the file below has a folder to go into.
    dropFolder.getChildFile ("inner").createDirectory();
    // The content isn't audio; the widget hands on paths through the callback, and nothing is
    // imported here.
    dropFolder.getChildFile ("a.wav").replaceWithText ("x");
    const auto file = dropFolder.getChildFile ("a.wav").getFullPathName();
    const auto folder = dropFolder.getChildFile ("inner").getFullPathName();

    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    struct Drop
    {
        // One entry for each callback, with the paths, the watched folder and the library folder
        // it was given. At most one of the two targets is set in the drops below.
        juce::StringArray paths;
        juce::String watched, folderId;
    };
    std::vector<Drop> drops;
    widget.onLibraryDrop = [&drops] (const juce::StringArray& p, const juce::String& w, const juce::String& f)
    { drops.push_back ({ p, w, f }); };

    // Drop points are given in the widget's coordinates, so the top of the folder list has to be
    // added to a row's own y.
    const auto viewportY = widget.getFolderViewport().getY();
    widget.fileDragEnter ({ file }, 20, viewportY + 30);
    widget.filesDropped ({ file }, 20, viewportY + 24 + 10); // on Kit's row
    widget.filesDropped ({ file }, 20, viewportY + 10); // on All Media
    widget.filesDropped ({ folder }, 20, viewportY + 24 + 10); // a folder on Kit: its own group
    widget.filesDropped ({ file }, 20, 380); // below the lists, All Media current
    widget.getFolderList().selectFolder (1);
    widget.filesDropped ({ file }, 20, 380); // below the lists, Kit current

    // Five drops, and the drag enter before them must not count as one.
    ASSERT_EQ (drops.size(), 5u);
    EXPECT_EQ (drops[0].folderId, kit);
    EXPECT_EQ (drops[0].paths, juce::StringArray (file));
    EXPECT_EQ (drops[1].folderId, "");
    EXPECT_EQ (drops[2].folderId, "");
    EXPECT_EQ (drops[3].folderId, "");
    EXPECT_EQ (drops[4].folderId, kit);

    // While a watched folder is the source, loose files go to it, except on "All Media".
    widget.showWatchedFolder ("/music/beds");
    // Kit was selected last, but the watched folder now takes its place as the source, so the
    // folder list no longer shows a current row.
    EXPECT_TRUE (widget.getFolderList().isCurrentSuspended());
    widget.filesDropped ({ file }, 20, 380);
    widget.filesDropped ({ file }, 20, viewportY + 10);
    ASSERT_EQ (drops.size(), 7u);
    // The drop below the lists goes to the watched folder and not to Kit, although Kit was
    // selected before.
    EXPECT_EQ (drops[5].watched, "/music/beds");
    EXPECT_EQ (drops[5].folderId, "");
    // A drop straight onto "All Media" overrides the watched folder and reaches the library
    // without a target.
    EXPECT_EQ (drops[6].watched, "");
}

TEST_F (LibraryWidgetTest, SearchAndWatchedFolderSources)
{
    addAssets (3);
    // These two are assets 3 and 4, so the library holds five, of which two belong to the watched
    // folder.
    addAssets (2, "/music/beds");
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& files = widget.getFileList();

    // Types a search and runs the message loop until the list has the expected rows. The first
    // title matters when two searches in a row give one row each: the count alone would already be
    // met by the old result.
    const auto rowsAfterTyping = [&] (const juce::String& text, size_t expected, const juce::String& firstTitle = {})
    {
        widget.getSearchBox().setText (text, true);
        return test::runMessageLoopUntil ([&]
                                          { return files.getRows().size() == expected
                                                   && (firstTitle.isEmpty() || files.getRows()[0].title == firstTitle); });
    };
    // The search text is trimmed and compared without regard to case; among tracks 0 to 4 only one
    // title contains "track 1".
    EXPECT_TRUE (rowsAfterTyping ("  TRACK 1 ", 1, "Track 1"));
    EXPECT_TRUE (rowsAfterTyping ("FILE4.WAV", 1, "Track 4")); // falls back to the original file name
    // Asset 0 has the codec mp3, so a search that looked at codecs would find a row here.
    EXPECT_TRUE (rowsAfterTyping ("mp3", 0)); // never the codec
    EXPECT_TRUE (rowsAfterTyping ("   ", 5));

    widget.showWatchedFolder ("/music/beds");
    EXPECT_EQ (files.getRows().size(), 2u);
    // A library change keeps the watched folder as the source.
    library.createLibraryFolder ("x");
    // Delivers the change made by the new folder; the refresh must not switch the list back to
    // "All Media".
    settle();
    EXPECT_EQ (files.getRows().size(), 2u);
    EXPECT_EQ (widget.getSelectedWatchedFolderPath(), "/music/beds");
    // Selecting a row in the folder list ends the watched folder view and clears its path.
    widget.getFolderList().selectFolder (0);
    EXPECT_EQ (files.getRows().size(), 5u);
    EXPECT_EQ (widget.getSelectedWatchedFolderPath(), "");

    // A current folder that is deleted falls back to All Media.
    widget.getFolderList().selectFolder (1);
    // Only "x" exists, so the first folder is the one that is selected.
    library.deleteLibraryFolder (library.listLibraryFolders().front().id);
    settle();
    EXPECT_EQ (widget.getFolderList().getCurrentFolderId(), kAllFilesKey);
    EXPECT_EQ (files.getRows().size(), 5u);
}

TEST_F (LibraryWidgetTest, FileListClicksAndDragThreshold)
{
    addAssets (5);
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& files = widget.getFileList();
    // A list without rows has nothing to select and reports the key as not handled.
    EXPECT_FALSE (FileListView().keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0)));

    files.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (describe (files.getSelection()), "{0,1,2,3,4} a0 l4");
    // Row 1 is already selected, so the drag takes the five ids in row order and leaves the
    // selection as it was.
    EXPECT_EQ (files.dragDescriptionForRow (1),
               "plinova-media-multi:media_000000000000,media_000000000001,media_000000000002,media_000000000003,media_000000000004");
    EXPECT_EQ (files.getSelection().size(), 5);
    files.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (files.getSelection().isEmpty());
    // With nothing left to clear, Escape isn't consumed and remains available to others.
    EXPECT_FALSE (files.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    files.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (describe (files.getSelection()), "{0} a0 l0");
    EXPECT_EQ (files.dragDescriptionForRow (3), "plinova-media:media_000000000003");
    // Row 3 wasn't selected, so starting a drag on it first makes it the only selected row, and
    // the payload uses the single form.
    EXPECT_EQ (describe (files.getSelection()), "{3} a3 l3");

    juce::StringArray removed;
    files.onRemoveFromLibrary = [&removed] (const juce::StringArray& ids) { removed = ids; };
    files.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    // Delete passes the selected ids to the callback, which here only records them.
    EXPECT_EQ (removed, juce::StringArray ("media_000000000003"));

    const auto image = FileListView::createDragImage ("A title");
    EXPECT_EQ (image.getWidth(), 220);
    EXPECT_EQ (image.getHeight(), 22);
    // Samples a point at the left edge, where the drag image shows the accent colour.
    EXPECT_EQ (image.getPixelAt (1, 10).getARGB(), paletteColour (ThemeRole::accent).getARGB());
}

TEST_F (LibraryWidgetTest, FolderListKeysAndMenus)
{
    for (const auto* name : { "A", "B", "C" })
        library.createLibraryFolder (name);
    LibraryWidgetComponent widget;
    widget.setMediaLibrary (&library);
    widget.setBounds (0, 0, 300, 400);
    auto& folders = widget.getFolderList();

    folders.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    // Select all leaves out row 0, "All Media", since it isn't a folder; the anchor is therefore
    // row 1.
    EXPECT_EQ (describe (folders.getSelection()), "{1,2,3} a1 l3");
    EXPECT_EQ (folders.selectedFolderIds().size(), 3);
    juce::StringArray texts;
    // Row 2 is in the selection, so the menu offers the removal of three folders and nothing that
    // applies to a single one.
    const auto menu = folders.buildContextMenu (2);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().text);
    EXPECT_EQ (texts, juce::StringArray ("Remove 3 Library Folders..."));
    // "All Media" can be neither renamed nor removed, so its menu is empty.
    EXPECT_EQ (folders.buildContextMenu (0).getNumItems(), 0);

    folders.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    folders.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    // After Escape nothing is selected, so Up starts from the end of the list, at row 3, and makes
    // that folder current.
    EXPECT_EQ (folders.getCurrentFolderId(), folders.getRows()[3].id);
    folders.keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ (describe (folders.getSelection()), "{2,3} a3 l2");
    // Shift+Up extends the selection to row 2, but the current folder stays the one at the anchor.
    EXPECT_EQ (folders.getCurrentFolderId(), folders.getRows()[3].id);

    juce::String renamed;
    folders.onRenameFolder = [&renamed] (const juce::String&, const juce::String& name) { renamed = name; };
    EXPECT_TRUE (folders.keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
    // F2 goes by the row reached last, row 2, which is B; the anchor and the current folder are
    // both C.
    EXPECT_EQ (renamed, "B");

    EXPECT_EQ (FolderListView::removalTitle (1), "Remove Library Folder?");
    EXPECT_EQ (FolderListView::removalTitle (2), "Remove Library Folders?");
    // The wording depends on the count alone: singular for 1, plural from 2 on.
    EXPECT_TRUE (FolderListView::removalMessage (1).startsWith ("1 Library Folder will be removed."));
    EXPECT_TRUE (FolderListView::removalMessage (3).startsWith ("3 Library Folders will be removed."));
}
} // namespace
} // namespace plinova
