/*
 * Tests the two sidebars, the Sets list inside the left one and the naming helpers, mostly by
 * calling their mouse and menu handlers directly. mouseAt builds the events, SetsListFixture turns
 * them into clicks and drags on a list of fixed size, and its callbacks record what the list asked
 * for as text. The list fetches its rows from a provider and only reports a new order or name; it
 * does not change the rows itself. Positions are fixed pixels, so a change of the layout has to be
 * carried into the helpers and numbers here.
 */
#include "setlifecycle/RightSidebarComponent.h"
#include "setlifecycle/SetNaming.h"
#include "setlifecycle/SetsListComponent.h"
#include "setlifecycle/SidebarComponent.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using Row = SetsListComponent::Row;

// A negative x in downAt means that no press point was given and p is used, so a press left of the
// component cannot be expressed. The event counts as dragged when its position differs from the
// press point.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                          int clicks = 1, juce::Point<int> downAt = { -1, -1 })
{
    const auto now = juce::Time::getCurrentTime();
    const auto down = downAt.x < 0 ? p : downAt;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, down.toFloat(), now, clicks, p != down);
}

// The last two values are the missing and the pinned flag. A is pinned, B has no stable id and C
// is missing, so each special case has a row of its own.
std::vector<Row> threeRows()
{
    return { { juce::File ("/sets/A.plinova"), "A", "id-a", false, true },
             { juce::File ("/sets/B.plinova"), "B", "", false, false },
             { juce::File ("/sets/C.plinova"), "C", "id-c", true, false } };
}

// A Sets list of 220 px width with three rows and every callback recorded.
class SetsListFixture : public ::testing::Test
{
protected:
    // The provider comes last because setting it fetches the rows at once and raises
    // onRowsChanged; the geometry test expects that call to have been counted.
    void SetUp() override
    {
        list.setSize (220, 300);
        list.onOpenSet = [this] (const juce::File& f) { opened.add (f.getFileName()); };
        list.onSetSettings = [this] (const juce::File& f) { settings.add (f.getFileName()); };
        list.onPinChanged = [this] (const juce::String& id, bool p) { pins.add (id + (p ? "=1" : "=0")); };
        list.onOrderChanged = [this] (const juce::StringArray& ids) { orders.add (ids.joinIntoString (",")); };
        list.onRenameSet = [this] (const juce::File& f, const juce::String& n) { renames.add (f.getFileName() + ":" + n); };
        list.onRowsChanged = [this] { ++rowsChanged; };
        list.setRowProvider ([this] { return rows; });
    }

    // clicks is only the count that the events carry. No desktop turns two clicks into a
    // double-click here, so tests that need one call mouseDoubleClick themselves.
    void click (juce::Point<int> p, int clicks = 1)
    {
        list.mouseDown (mouseAt (list, p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), clicks));
        list.mouseUp (mouseAt (list, p, {}, clicks));
    }

    // The press point travels with the later events, so the list can measure the distance from it.
    // x stays at 100, clear of the pin on the left and the gear on the right.
    void drag (int fromY, int toY)
    {
        const juce::Point<int> from (100, fromY);
        list.mouseDown (mouseAt (list, from));
        list.mouseDrag (mouseAt (list, { 100, toY }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1, from));
        list.mouseUp (mouseAt (list, { 100, toY }, {}, 1, from));
    }

    // 6 px lie above the first row, each row is 44 px high and 22 px lead to its middle: rows 0 to
    // 2 give 28, 72 and 116.
    static int rowCentre (int i) { return 6 + 44 * i + 22; }

    std::vector<Row> rows = threeRows();
    SetsListComponent list;
    juce::StringArray opened, settings, pins, orders, renames;
    int rowsChanged = 0;
};

TEST_F (SetsListFixture, RowGeometryStartsAtSixWithFortyFourPixelRows)
{
    EXPECT_EQ (rowsChanged, 1);
    // The rows cover y from 6 to 49, 50 to 93 and 94 to 137, so an edge pixel belongs to one row
    // only. Valid x runs from 0 to 219, which makes 220 the first miss.
    const std::pair<juce::Point<int>, int> cases[] = {
        { { 50, 5 }, -1 }, { { 50, 6 }, 0 }, { { 50, 49 }, 0 }, { { 50, 50 }, 1 }, { { 50, 137 }, 2 }, { { 50, 138 }, -1 },
        { { -1, 20 }, -1 }, { { 220, 20 }, -1 },
    };
    for (const auto& [point, expected] : cases)
        EXPECT_EQ (list.rowIndexAt (point), expected) << point.toString();
}

TEST_F (SetsListFixture, ClickOpensGearOpensSettingsPinOnlyWithAStableId)
{
    click ({ 100, rowCentre (1) });
    EXPECT_EQ (opened, juce::StringArray ("B.plinova"));

    // The gear is measured from the right edge: x = 220 - 36 = 184.
    click ({ 220 - 36, rowCentre (2) });
    EXPECT_EQ (settings, juce::StringArray ("C.plinova"));

    click ({ 20, rowCentre (0) }); // pinned row: unpin
    click ({ 20, rowCentre (2) }); // unpinned row: pin
    EXPECT_EQ (pins, juce::StringArray ("id-a=0", "id-c=1"));

    click ({ 20, rowCentre (1) }); // no stable id: the pin area is a plain click
    EXPECT_EQ (pins.size(), 2);
    EXPECT_EQ (opened, juce::StringArray ("B.plinova", "B.plinova"));

    click ({ 100, 200 }); // below the rows
    EXPECT_EQ (opened.size(), 2);
}

TEST_F (SetsListFixture, DragsBelowTheThresholdAreClicksAndDropsOnTheOwnSlotsRaiseNothing)
{
    drag (rowCentre (0), rowCentre (0) + 4);
    EXPECT_EQ (opened, juce::StringArray ("A.plinova"));
    EXPECT_TRUE (orders.isEmpty());

    // Row 0 dropped on slot 0 or 1 (its own place): nothing.
    drag (rowCentre (0), 6 + 10);
    // y = 64 lies in the upper half of row 1 (50 to 93), which still means the slot between rows 0
    // and 1, the lower edge of the dragged row.
    drag (rowCentre (0), 44 + 20);
    EXPECT_TRUE (orders.isEmpty());

    // Row 0 to the end; empty ids are passed on as empty texts.
    drag (rowCentre (0), 6 + 44 * 3);
    ASSERT_EQ (orders.size(), 1);
    // A, B, C becomes B, C, A. B's empty id is the nothing before the first comma, which keeps the
    // number of entries equal to the number of rows.
    EXPECT_EQ (orders[0], ",id-c,id-a");
    // Row 2 to the top.
    drag (rowCentre (2), 8);
    // The start is again A, B, C, since the first order was only reported. C goes to the top and
    // B's empty id now ends the text.
    EXPECT_EQ (orders[1], "id-c,id-a,");
    EXPECT_EQ (opened.size(), 1);
    // The list does not reorder itself.
    EXPECT_EQ (list.getRows()[0].stableSetId, "id-a");
}

TEST_F (SetsListFixture, InlineRenameOnlyOnTheOpenSetAndOnlyForARealChange)
{
    list.setCurrentSetFile (juce::File ("/sets/B.plinova"));
    // A double-click on another row only opens it (the first click).
    click ({ 100, rowCentre (0) });
    click ({ 100, rowCentre (0) }, 2);
    list.mouseDoubleClick (mouseAt (list, { 100, rowCentre (0) }, {}, 2));
    EXPECT_EQ (list.getInlineEditor(), nullptr);

    click ({ 100, rowCentre (1) });
    click ({ 100, rowCentre (1) }, 2);
    list.mouseDoubleClick (mouseAt (list, { 100, rowCentre (1) }, {}, 2));
    ASSERT_NE (list.getInlineEditor(), nullptr);
    EXPECT_EQ (list.getEditRow(), 1);
    EXPECT_EQ (list.getInlineEditor()->getText(), "B");
    // Row 1 starts at y = 50, and a 32 px editor in a 44 px row leaves 6 px above and below, hence
    // 56. The width of 126 ends the editor at x = 166, before the gear.
    EXPECT_EQ (list.getInlineEditor()->getBounds(), juce::Rectangle<int> (40, 44 + 12, 220 - 94, 32));

    // An unchanged name, blanks and an empty text all close the editor without a rename. renames
    // is checked once, after the cancelled and the dropped edit as well.
    for (const auto* text : { "B", "   ", "" })
    {
        list.startInlineRename (1);
        list.getInlineEditor()->setText (text);
        list.commitInlineRename (1);
        EXPECT_EQ (list.getInlineEditor(), nullptr);
    }
    list.startInlineRename (1);
    list.getInlineEditor()->setText ("New");
    list.cancelInlineRename();
    list.startInlineRename (1);
    list.getInlineEditor()->setText ("Dropped");
    // A refresh fetches new rows, and the index of the edited row may then mean another Set, so
    // the edit is dropped and not committed.
    list.refresh();
    EXPECT_EQ (list.getInlineEditor(), nullptr);
    EXPECT_TRUE (renames.isEmpty());

    list.startInlineRename (1);
    list.getInlineEditor()->setText ("  Show Night  ");
    list.commitInlineRename (1);
    // The blanks around the text are cut before the name is passed on.
    EXPECT_EQ (renames, juce::StringArray ("B.plinova:Show Night"));
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return true; }));
}

TEST_F (SetsListFixture, ContextMenuEnablesSetOnlyItemsForTheOpenSetAndRoutesIds)
{
    list.setCurrentSetFile (juce::File ("/sets/A.plinova"));
    auto enabledOf = [] (const juce::PopupMenu& menu) {
        // Separators have item id 0 and are left out of the map. The iterator starts before the
        // first item, so next() has to run before getItem().
        std::map<int, bool> enabled;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID > 0)
                enabled[it.getItem().itemID] = it.getItem().isEnabled;
        return enabled;
    };
    const auto current = enabledOf (list.buildContextMenu (0));
    const auto other = enabledOf (list.buildContextMenu (1));
    EXPECT_EQ (current, (std::map<int, bool> { { 1, false }, { 2, true }, { 3, true }, { 4, true }, { 5, true }, { 6, true } }));
    EXPECT_EQ (other, (std::map<int, bool> { { 1, true }, { 2, true }, { 3, false }, { 4, false }, { 5, false }, { 6, true } }));

    juce::StringArray calls;
    list.onDuplicateSet = [&] (const juce::File& f) { calls.add ("dup " + f.getFileName()); };
    list.onImportIntoSet = [&] (const juce::File& f) { calls.add ("import " + f.getFileName()); };
    list.onExportSet = [&] (const juce::File& f) { calls.add ("export " + f.getFileName()); };
    list.onNewSet = [&] { calls.add ("new"); };
    const juce::File file ("/sets/A.plinova");
    // 0 is what a JUCE menu gives when it is dismissed, and it must do nothing. The other six ids
    // leave six records: four in calls, one in opened and one in settings.
    for (int id : { 1, 2, 3, 4, 5, 6, 0 })
        list.handleMenuResult (id, file);
    EXPECT_EQ (calls, juce::StringArray ("dup A.plinova", "import A.plinova", "export A.plinova", "new"));
    EXPECT_EQ (opened, juce::StringArray ("A.plinova"));
    EXPECT_EQ (settings, juce::StringArray ("A.plinova"));
}

TEST_F (SetsListFixture, EmptyListAndMissingRowsPaint)
{
    // Painting reads no files; a missing row still opens.
    juce::Image image (juce::Image::ARGB, 220, 300, true);
    juce::Graphics g (image);
    list.paint (g);
    click ({ 100, rowCentre (2) });
    EXPECT_EQ (opened, juce::StringArray ("C.plinova"));

    // The list works on the rows it fetched last, so the cleared vector takes effect only with
    // refresh(). The click below then hits no row and opened stays at one.
    rows.clear();
    list.refresh();
    list.paint (g);
    click ({ 100, rowCentre (0) });
    EXPECT_EQ (opened.size(), 1);
}

TEST (Sidebars, LeftSidebarCollapsesSwapsAndShowsOnlyTheActiveTab)
{
    SidebarComponent sidebar;
    sidebar.setBounds (0, 0, SidebarComponent::expandedWidth, 600);
    EXPECT_EQ (SidebarComponent::expandedWidth, 236);
    EXPECT_EQ (SidebarComponent::collapsedWidth, 28);
    // The icon follows two flags together: 25 when collapsed and swapped are both off or both on,
    // 26 when just one of them is on. The checks below go through all four combinations.
    EXPECT_EQ (sidebar.collapseButton().getIconKind(), 25);
    EXPECT_EQ (sidebar.collapseButton().getBounds(), juce::Rectangle<int> (236 - 28, 0, 28, 30));
    EXPECT_TRUE (sidebar.setsViewport().isVisible());
    EXPECT_FALSE (sidebar.libraryWidget().isVisible());
    // The content starts at 31, one pixel below the 30 px header, which leaves 600 - 31 = 569.
    EXPECT_EQ (sidebar.setsViewport().getBounds(), juce::Rectangle<int> (0, 31, 236, 569));
    EXPECT_EQ (sidebar.getTabBounds (0), juce::Rectangle<int> (8, 0, 96, 30));
    // The second tab ends at x = 200, 8 px before the collapse button at 208.
    EXPECT_EQ (sidebar.getTabBounds (1), juce::Rectangle<int> (104, 0, 96, 30));

    sidebar.mouseDown (mouseAt (sidebar, sidebar.getTabBounds (1).getCentre()));
    EXPECT_EQ (sidebar.getActiveTab(), SidebarComponent::libraryTab);
    EXPECT_FALSE (sidebar.setsViewport().isVisible());
    EXPECT_TRUE (sidebar.libraryWidget().isVisible());

    sidebar.setCollapsed (true);
    sidebar.setSize (28, 600);
    EXPECT_EQ (sidebar.collapseButton().getIconKind(), 26);
    EXPECT_FALSE (sidebar.setsViewport().isVisible());
    EXPECT_FALSE (sidebar.libraryWidget().isVisible());
    // The point lies inside the bounds that tab 0 has in the open bar; while collapsed, a press
    // there must not switch tabs.
    sidebar.mouseDown (mouseAt (sidebar, { 10, 10 }));
    EXPECT_EQ (sidebar.getActiveTab(), SidebarComponent::libraryTab);

    sidebar.setSwapped (true);
    EXPECT_EQ (sidebar.collapseButton().getIconKind(), 25);
    sidebar.setCollapsed (false);
    sidebar.setSize (236, 600);
    EXPECT_EQ (sidebar.collapseButton().getIconKind(), 26);
    EXPECT_EQ (sidebar.collapseButton().getX(), 0);
    // The collapse button has moved to the left edge, so the tabs start after its 28 px.
    EXPECT_EQ (sidebar.getTabBounds (0).getX(), 28 + 8);
    // The tab chosen before the collapse comes back, not the first one.
    EXPECT_TRUE (sidebar.libraryWidget().isVisible());
    EXPECT_FALSE (sidebar.setsViewport().isVisible());
}

TEST (Sidebars, SetsListNarrowsByTheScrollBarOnlyWhenItOverflows)
{
    SidebarComponent sidebar;
    // Default rows are enough, since only their number sets the height of the list.
    std::vector<Row> rows (3);
    sidebar.setsList().setRowProvider ([&rows] { return rows; });
    // 331 - 31 leaves a viewport of 300 px. Three rows need 3 * 44 + 12 = 144, so the list is
    // stretched to the full height and no scroll bar takes width.
    sidebar.setBounds (0, 0, 236, 331);
    EXPECT_EQ (sidebar.setsList().getBounds().getWidth(), 236);
    EXPECT_EQ (sidebar.setsList().getHeight(), 300);

    rows.resize (10);
    sidebar.setsList().refresh();
    // Ten rows need 452 px, more than the 300 visible, so the scroll bar appears. Without giving
    // up its thickness, the list would have its right edge, where the gears are, under the bar.
    EXPECT_EQ (sidebar.setsList().getWidth(), 236 - sidebar.setsViewport().getScrollBarThickness());
    EXPECT_EQ (sidebar.setsList().getHeight(), 10 * 44 + 12);
}

TEST (Sidebars, RightSidebarButtonsFlipWithTheDockAndDropsNeedFiles)
{
    RightSidebarComponent right;
    right.setBounds (0, 0, RightSidebarComponent::expandedWidth, 600);
    EXPECT_EQ (RightSidebarComponent::expandedWidth, 260);
    EXPECT_EQ (right.collapseButton().getBounds(), juce::Rectangle<int> (0, 0, 28, 30));
    EXPECT_EQ (right.swapButton().getBounds(), juce::Rectangle<int> (28, 0, 28, 30));
    EXPECT_EQ (right.collapseButton().getIconKind(), 26);
    EXPECT_EQ (right.swapButton().getTooltip(), "Swap sidebars");
    EXPECT_EQ (right.deckPanel().getBounds(), juce::Rectangle<int> (0, 31, 260, 569));

    std::vector<bool> collapsedReports;
    int swaps = 0;
    right.onCollapsedChanged = [&] (bool c) { collapsedReports.push_back (c); };
    right.onSwapRequested = [&] { ++swaps; };
    // triggerClick only posts the click as a message, so neither callback has run until the
    // message loop below gets its turn.
    right.collapseButton().triggerClick();
    right.swapButton().triggerClick();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! collapsedReports.empty() && swaps == 1; }));
    EXPECT_EQ (collapsedReports, std::vector<bool> { true });
    EXPECT_TRUE (right.isCollapsed());
    EXPECT_FALSE (right.deckPanel().isVisible());
    EXPECT_TRUE (right.deckPanel().getBounds().isEmpty());
    EXPECT_EQ (right.collapseButton().getIconKind(), 25);

    right.setCollapsed (false);
    // false moves the buttons from the left edge to the right and changes the icon, so it is not
    // the state the panel starts in. Their order stays: collapse at 260 - 56 = 204, swap at 260 -
    // 28 = 232.
    right.setSwapped (false);
    EXPECT_EQ (right.collapseButton().getIconKind(), 25);
    EXPECT_EQ (right.collapseButton().getX(), 260 - 56);
    EXPECT_EQ (right.swapButton().getX(), 260 - 28);

    juce::StringArray dropped;
    right.onFilesDropped = [&] (const juce::StringArray& files) { dropped = files; };
    EXPECT_FALSE (right.isInterestedInFileDrag ({}));
    right.filesDropped ({}, 5, 5);
    EXPECT_TRUE (dropped.isEmpty());
    EXPECT_TRUE (right.isInterestedInFileDrag (juce::StringArray ("/tmp/a.wav")));
    right.filesDropped (juce::StringArray ("/tmp/a.wav", "/tmp/b.mp3"), 5, 5);
    EXPECT_EQ (dropped.size(), 2);
}

TEST (SetNaming, UntitledNamesAndDisplayNames)
{
    EXPECT_EQ (makeUniqueUntitledName ({}), "Untitled");
    // Names are compared with regard to case, so "untitled" does not take "Untitled".
    EXPECT_EQ (makeUniqueUntitledName (juce::StringArray ("untitled")), "Untitled");
    // The first name has no number and the count goes on with 2. Here 2 and 4 are taken, and the
    // gap at 3 is used before 5.
    EXPECT_EQ (makeUniqueUntitledName (juce::StringArray ("Untitled", "Untitled 2", "Untitled 4")), "Untitled 3");

    const juce::File open ("/sets/Open.plinova");
    // No file gives an empty name. The shown name is used only for the open file and only when it
    // is not empty; in the other cases the file name without its extension stands in, so a Set
    // that is not open gives "Gone" and not "Shown".
    EXPECT_EQ (displayNameForSetFile ({}, open, "Shown"), "");
    EXPECT_EQ (displayNameForSetFile (open, open, "Shown"), "Shown");
    EXPECT_EQ (displayNameForSetFile (open, open, ""), "Open");
    EXPECT_EQ (displayNameForSetFile (juce::File ("/sets/Gone.plinova"), open, "Shown"), "Gone");
}
} // namespace
} // namespace plinova
