// The cart wall's views on their own: cue pads, bank panels, the wall's
// layout and the bank tabs, over a SetModel.

#include "cartwall/BankPanelComponent.h"
#include "cartwall/BankTabsComponent.h"
#include "cartwall/CartButtonComponent.h"
#include "cartwall/CartwallView.h"
#include "cartwall/CueDurations.h"
#include "model/SetModel.h"
#include "common/TestSupport.h"
#include "../ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
using test::UiFixture;

// Builds a single, undragged click on c. The point p, in c's own coordinates, serves as both the
// current and the mouse-down position, so a handler that compares the two sees no movement.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p,
                             now, 1, false);
}

const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

// Puts a cart straight into the model and returns a reference to it, so the model must outlive its
// use. The pointer from getOrCreateCart is used without a null check: pass a bank and slot that
// the model accepts. The path is plain text; no file is written.
Cart& addCart (SetModel& model, int bank, int slot, const juce::String& name)
{
    auto* cart = model.getOrCreateCart (bank, slot);
    cart->name = name;
    cart->filePath = "/tmp/" + name + ".wav";
    return *cart;
}

// Which of the six pad callbacks fired, in order.
struct PadRecorder
{
    // The callbacks capture this recorder's address, so it must stay in place, uncopied, for as
    // long as gestures reach the pad. An entry is the action and the slot the pad passed, such as
    // "press 4".
    explicit PadRecorder (CartButtonComponent& pad)
    {
        pad.onPress_ = [this] (int s) { events.add ("press " + juce::String (s)); };
        pad.onRelease_ = [this] (int s) { events.add ("release " + juce::String (s)); };
        pad.onAssign_ = [this] (int s) { events.add ("assign " + juce::String (s)); };
        pad.onEdit_ = [this] (int s) { events.add ("edit " + juce::String (s)); };
        pad.onStop_ = [this] (int s) { events.add ("stop " + juce::String (s)); };
        pad.onRemove_ = [this] (int s) { events.add ("remove " + juce::String (s)); };
    }
    juce::StringArray events;
};
} // namespace

TEST (CueDurations, TrimsAndFormatting)
{
    // Lengths are in seconds, trims in milliseconds. A trimEnd of -1 means no end trim, and a
    // negative source an unknown length.
    struct Case { double source; int trimStart, trimEnd; double expected; };
    // Taking 2000 ms off 10.0 s leaves 8.0. From 1000 to 5000 ms is 4.0 even when the source
    // length is unknown, since both ends are given; without an end the unknown stays -1.0. A start
    // past the end gives 0.0 instead of a negative length, and -500 to 20000 is held to the 10 s
    // that exist.
    for (const auto& c : { Case { 10.0, 0, -1, 10.0 }, Case { 10.0, 2000, -1, 8.0 }, Case { 10.0, 1000, 5000, 4.0 },
                           Case { -1.0, 1000, 5000, 4.0 }, Case { -1.0, 1000, -1, -1.0 }, Case { 3.0, 5000, -1, 0.0 },
                           Case { 10.0, -500, 20000, 10.0 } })
        EXPECT_DOUBLE_EQ (effectiveCueDurationSeconds (c.source, c.trimStart, c.trimEnd), c.expected)
            << c.source << " " << c.trimStart << " " << c.trimEnd;

    // With the flag false, the 2000 ms start comes off 3.0 and leaves 1.0; with it true, the 3.0
    // comes back whole. A negative length ends up as 0.0.
    EXPECT_DOUBLE_EQ (remainingAfterTrimStart (3.0, 2000, false), 1.0);
    EXPECT_DOUBLE_EQ (remainingAfterTrimStart (3.0, 2000, true), 3.0);
    EXPECT_DOUBLE_EQ (remainingAfterTrimStart (-1.0, 0, true), 0.0);

    EXPECT_EQ (formatMinutesSecondsTenths (4.0), "0:04.0");
    // 65.26 s is one minute and 5.26 s, and the tenths are rounded to 5.3. Seconds are padded to
    // two digits, minutes are not.
    EXPECT_EQ (formatMinutesSecondsTenths (65.26), "1:05.3");
    EXPECT_EQ (formatMinutesSecondsTenths (600.0), "10:00.0");
}

TEST (CartButton, NamesNotesColoursAndDragDescriptions)
{
    EXPECT_EQ (CartButtonComponent::displayName (""), "Untitled");
    // Fifty characters are still shown whole. At 51 the name is cut to 47, so that the three dots
    // bring it back to 50.
    EXPECT_EQ (CartButtonComponent::displayName (juce::String::repeatedString ("a", 50)), juce::String::repeatedString ("a", 50));
    EXPECT_EQ (CartButtonComponent::displayName (juce::String::repeatedString ("a", 51)), juce::String::repeatedString ("a", 47) + "...");

    // Octaves count from -2, so note 60 gives 60 / 12 - 2 = 3. Note 127 is ten octaves and seven
    // semitones up, which is G8, and 200 is held to that top note.
    EXPECT_EQ (CartButtonComponent::midiNoteName (60), "C3");
    EXPECT_EQ (CartButtonComponent::midiNoteName (0), "C-2");
    EXPECT_EQ (CartButtonComponent::midiNoteName (127), "G8");
    EXPECT_EQ (CartButtonComponent::midiNoteName (200), "G8");

    // The expected scale is the shorter side over 120: 144 / 120 = 1.2 and 72 / 120 = 0.6.
    EXPECT_FLOAT_EQ (CartButtonComponent::metricScale (120, 200), 1.0f);
    EXPECT_FLOAT_EQ (CartButtonComponent::metricScale (144, 300), 1.2f);
    EXPECT_FLOAT_EQ (CartButtonComponent::metricScale (72, 72), 0.6f);

    const juce::Rectangle<float> box (0, 0, 100, 60);
    // A requested size is held to the range 12 to 48, so 5 becomes 12 and 60 becomes 48. Zero asks
    // for an automatic size, and an empty name then gets 8.
    EXPECT_EQ (CartButtonComponent::fitNameFontSize ("x", box, 2, 5), 12.0f);
    EXPECT_EQ (CartButtonComponent::fitNameFontSize ("x", box, 2, 60), 48.0f);
    EXPECT_EQ (CartButtonComponent::fitNameFontSize ("", box, 2, 0), 8.0f);
    // Font metrics can differ between machines, so the automatic size is checked against a range
    // and not an exact value.
    const float automatic = CartButtonComponent::fitNameFontSize ("Applause", box, 2, 0);
    EXPECT_GE (automatic, 8.0f);
    EXPECT_LE (automatic, 36.0f);

    EXPECT_EQ (pickAutoColourForPad (0, 4, 6), 0xFFE23B3Bu);
    EXPECT_EQ (pickAutoColourForPad (1, 4, 6), 0xFF8E44ADu);  // index 8
    EXPECT_EQ (pickAutoColourForPad (99, 10, 10), 0xFF8BC34Au); // index 3

    int bank = -1, slot = -1;
    EXPECT_TRUE (parsePadDragDescription ("plinova:2:7", bank, slot));
    EXPECT_EQ (bank, 2);
    EXPECT_EQ (slot, 7);
    EXPECT_TRUE (parsePadDragDescription ("plinova-cart:0:3", bank, slot));
    EXPECT_EQ (slot, 3);
    // The -9 shows whether a refused description writes to its outputs. "plinova:1:2:3" begins
    // with two valid numbers, yet bank must still be -9 after it.
    bank = slot = -9;
    EXPECT_FALSE (parsePadDragDescription ("plinova-media:abc", bank, slot));
    EXPECT_FALSE (parsePadDragDescription ("plinova:1:2:3", bank, slot));
    EXPECT_EQ (bank, -9);
}

TEST_F (UiFixture, CartButtonGestures)
{
    SetModel model;
    auto& cart = addCart (model, 0, 4, "Jingle");
    CartButtonComponent pad;
    pad.setBounds (0, 0, 120, 90);
    pad.setSlotPosition (0, 4);
    PadRecorder rec (pad);
    const juce::Point<float> middle (60.0f, 60.0f);

    // Empty pad: only the add icon assigns; right click and Ctrl+Alt do nothing.
    pad.setCart (nullptr, {}, false, 0, 0);
    // These three clicks land at (5, 5), away from the add icon, so the left click shows that the
    // body of an empty pad does not assign.
    pad.mouseDown (mouseAt (pad, { 5.0f, 5.0f }, leftButton));
    pad.mouseDown (mouseAt (pad, { 5.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    pad.mouseDown (mouseAt (pad, { 5.0f, 5.0f }, leftButton.withFlags (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier)));
    EXPECT_TRUE (rec.events.isEmpty());
    pad.mouseDown (mouseAt (pad, CartButtonComponent::addIconSquare (pad.getLocalBounds()).getCentre(), leftButton));
    // The release adds no event of its own: the whole click yields one assign.
    pad.mouseUp (mouseAt (pad, middle, leftButton));
    EXPECT_EQ (rec.events, juce::StringArray ({ "assign 4" }));
    rec.events.clear();

    // Assigned pad.
    pad.setCart (&cart, "0:04.0", false, 0, 0);
    struct Gesture { juce::ModifierKeys mods; juce::StringArray expected; };
    // The plain click is the one row that reports its release. After an edit, remove or stop the
    // mouse-up must stay silent, or the owner would get a release for a cue that was not pressed.
    const Gesture gestures[] = {
        { leftButton, { "press 4", "release 4" } },
        { leftButton.withFlags (juce::ModifierKeys::shiftModifier), { "edit 4" } },
        { leftButton.withFlags (juce::ModifierKeys::altModifier), { "edit 4" } },
        { leftButton.withFlags (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier), { "remove 4" } },
        { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), { "stop 4" } },
        { leftButton.withFlags (juce::ModifierKeys::ctrlModifier), {} }, // arms a drag only
    };
    for (const auto& g : gestures)
    {
        // One pad runs through all the rows, so the list is emptied for each gesture. State that a
        // gesture left behind in the pad would show up in the next row.
        rec.events.clear();
        pad.mouseDown (mouseAt (pad, middle, g.mods));
        pad.mouseUp (mouseAt (pad, middle, g.mods));
        EXPECT_EQ (rec.events, g.expected) << g.mods.getRawFlags();
    }

    // Right-click stop switched off.
    rec.events.clear();
    pad.setRightClickStopEnabled (false);
    pad.mouseDown (mouseAt (pad, middle, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_TRUE (rec.events.isEmpty());
}

TEST_F (UiFixture, BankPanelGridClampDropsAndScrolling)
{
    SetModel model;
    // Written straight into the model, so it falls to the panel to limit the value.
    model.banks[1].gridRows = 500; // as read from a damaged file
    model.banks[1].gridCols = 3;
    BankPanelComponent panel (model, 0, 0, 4, 6);
    panel.setBounds (0, 0, 600, 400);
    EXPECT_EQ (panel.pads().size(), 24u);

    panel.setBankIndex (1);
    EXPECT_EQ (panel.rows(), BankPanelComponent::maxGridRows);
    EXPECT_EQ (panel.cols(), 3);
    // The pad count follows the limited rows. Taking the stored 500 would build 1500 pads.
    EXPECT_EQ ((int) panel.pads().size(), BankPanelComponent::maxGridRows * 3);

    panel.setBankIndex (99); // clamped to the last Bank
    EXPECT_EQ (panel.bankIndex(), (int) model.banks.size() - 1);

    // A 10 x 10 grid in 400 x 300 scrolls both ways.
    model.banks[0].gridRows = 10;
    model.banks[0].gridCols = 10;
    panel.setBounds (0, 0, 400, 300);
    panel.setBankIndex (0);
    // Ten columns need 540 pixels where the panel has 400, and ten rows need 420 where it has 300.
    // The content keeps its own size instead of squeezing the pads further.
    EXPECT_EQ (panel.gridContent().getWidth(), 540);
    EXPECT_EQ (panel.gridContent().getHeight(), 420);

    // A 1 x 1 grid fills the viewport.
    model.banks[0].gridRows = 1;
    model.banks[0].gridCols = 1;
    // The index is 0 already, but the call must still reread the grid from the model: the pads
    // drop from 100 to 1.
    panel.setBankIndex (0);
    ASSERT_EQ (panel.pads().size(), 1u);
    EXPECT_EQ (panel.pads()[0]->getWidth(), panel.viewport().getWidth());

    // Three files onto slot 5 of a Bank with carts at 5 and 7.
    model.banks[0].gridRows = 4;
    model.banks[0].gridCols = 6;
    // Back to 24 pads, slots 0 to 23, which the drop cases below rely on.
    panel.setBankIndex (0);
    addCart (model, 0, 5, "a");
    addCart (model, 0, 7, "b");
    // Several files fill the free slots from the target onwards: 5 and 7 are taken, so three files
    // get 6, 8 and 9.
    EXPECT_EQ (panel.dropTargetSlots (5, 3), (std::vector<int> { 6, 8, 9 }));
    // A single file goes to the very pad it was dropped on, even though slot 5 holds a cart.
    EXPECT_EQ (panel.dropTargetSlots (5, 1), (std::vector<int> { 5 }));
    EXPECT_TRUE (panel.dropTargetSlots (-1, 2).empty());
    // Slot 23 is the last of the 4 x 6 grid, so five files get two places. Callers must expect
    // fewer slots than files, and none at all for slot -1.
    EXPECT_EQ (panel.dropTargetSlots (22, 5), (std::vector<int> { 22, 23 }));

    // The extension decides, in upper or lower case; a path without one is left out.
    EXPECT_EQ (BankPanelComponent::filterAudioFiles ({ "/a/x.WAV", "/a/folder", "/a/notes.txt", "/a/y.m4b" }),
               juce::StringArray ({ "/a/x.WAV", "/a/y.m4b" }));

    // Files dropped on a pad: accepted files and the skipped count.
    int droppedSlot = -1, skipped = -1;
    juce::StringArray dropped;
    panel.onFilesDroppedOnPad = [&] (int, int slot, juce::StringArray files, int skippedCount) {
        droppedSlot = slot;
        dropped = files;
        skipped = skippedCount;
    };
    // filesDropped takes a position in the panel's coordinates, while the pad gives its centre in
    // its own. The conversion also accounts for where the grid sits inside the viewport.
    const auto padCentre = panel.getLocalPoint (panel.pads()[2].get(), panel.pads()[2]->getLocalBounds().getCentre());
    panel.filesDropped ({ "/a/x.wav", "/a/notes.txt", "/a/y.flac" }, padCentre.x, padCentre.y);
    EXPECT_EQ (droppedSlot, 2);
    EXPECT_EQ (dropped.size(), 2);
    EXPECT_EQ (skipped, 1);

    // Pads report the panel's Bank index when they fire.
    juce::String fired;
    panel.onPadPressed = [&] (int bank, int slot) { fired << "press " << bank << ":" << slot; };
    // Calls the callback that the panel installed on the pad. The pad passes its slot and the
    // panel adds the bank, hence "0:5".
    panel.pads()[5]->onPress_ (5);
    EXPECT_EQ (fired, "press 0:5");
}

TEST_F (UiFixture, CartwallPanelCountsAndLayout)
{
    SetModel model;
    CartwallView wall;
    // The wall takes ownership of the panels, which go on using the model, so model is declared
    // first and destroyed last.
    for (int i = 0; i < 4; ++i)
        wall.addPanel (std::make_unique<BankPanelComponent> (model, i, i, 4, 6));
    wall.setBounds (0, 0, 804, 604);

    struct Case { int requested, shown; };
    // The counts 1, 2 and 4 are kept; 0 and 3 turn into 4.
    for (const auto& c : { Case { 3, 4 }, Case { 0, 4 }, Case { 1, 1 }, Case { 2, 2 }, Case { 4, 4 } })
    {
        wall.setPanelCount (c.requested);
        EXPECT_EQ (wall.getPanelCount(), c.shown) << c.requested;
        // Panels beyond the count are hidden, not removed, so a larger count can bring them back.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (wall.panels()[(size_t) i]->isVisible(), i < c.shown) << c.requested << " panel " << i;
    }
    wall.setPanelCount (2);
    // With a gap of 4 pixels the width splits into (804 - 4) / 2 = 400 each, and two panels take
    // the full height.
    EXPECT_EQ (wall.panels()[0]->getBounds(), juce::Rectangle<int> (0, 0, 400, 604));
    EXPECT_EQ (wall.panels()[1]->getBounds(), juce::Rectangle<int> (404, 0, 400, 604));
    wall.setPanelCount (4);
    // Panel 3 is at the bottom right: x = 400 + 4 and y = 300 + 4.
    EXPECT_EQ (wall.panels()[3]->getBounds(), juce::Rectangle<int> (404, 304, 400, 300));
}

TEST_F (UiFixture, BankTabsLayoutRowsAndAddTab)
{
    SetModel model;
    BankTabsComponent tabs (model);
    // Adds banks up to count, then has the tabs lay themselves out again. It cannot shrink the
    // model, so the counts in this test must go upwards: 10, 11, 40.
    auto setBanks = [&] (int count) {
        while ((int) model.banks.size() < count)
            model.addBank();
        tabs.resized();
    };

    tabs.setBounds (0, 0, 400, 68);
    setBanks (10);
    ASSERT_EQ (tabs.tabAreas().size(), 10u);
    EXPECT_EQ (tabs.preferredHeight(), 34);
    // Pixels left over from an even split go to the first tabs, one each: tabs 0 and 1 get 35, tab
    // 2 gets 34.
    EXPECT_EQ (tabs.tabAreas()[0].getWidth(), 35);
    EXPECT_EQ (tabs.tabAreas()[1].getWidth(), 35);
    EXPECT_EQ (tabs.tabAreas()[2].getWidth(), 34);
    EXPECT_TRUE (tabs.tabNoteLabels()[0].isEmpty());
    for (const auto& area : tabs.tabAreas())
        EXPECT_EQ (area.getY(), 0);

    tabs.setBounds (0, 0, 1200, 68);
    setBanks (11);
    // The eleventh bank starts a second row, 2 x 34 = 68, although the strip is now three times as
    // wide. The number of banks decides this, not a lack of width.
    EXPECT_EQ (tabs.preferredHeight(), 68);
    int firstRow = 0;
    for (const auto& area : tabs.tabAreas())
        firstRow += area.getY() == 0 ? 1 : 0;
    // The odd tab goes to the upper row: 6 above, 5 below.
    EXPECT_EQ (firstRow, 6);
    // The add tab follows the last bank's tab, which puts it in the lower row.
    EXPECT_EQ (tabs.addTabArea().getX(), tabs.tabAreas()[10].getRight() + 2);
    EXPECT_EQ (tabs.addTabArea().getY(), 37);
    EXPECT_TRUE (tabs.canAdd());

    setBanks (40);
    EXPECT_FALSE (tabs.canAdd());
    int added = 0;
    tabs.onAddBank = [&] { ++added; };
    // At 40 banks no more can be added. The tabs themselves must refuse the click, without leaving
    // the limit to the owner of onAddBank.
    const auto where = tabs.addTabArea().getCentre();
    tabs.mouseDown (mouseAt (tabs, where.toFloat(), leftButton));
    EXPECT_EQ (added, 0);
}

TEST_F (UiFixture, BankTabsLabelsSelectionRenameAndDeleteText)
{
    SetModel model;
    BankTabsComponent tabs (model);
    tabs.setBounds (0, 0, 1000, 34);
    model.banks[0].name = "A name of twenty-five ch";
    model.banks[0].name << "s";
    ASSERT_EQ (model.banks[0].name.length(), 25);
    model.banks[1].midiNote = 60;
    // The name and the note were written straight to the model, so the labels have to be rebuilt
    // before they are read.
    tabs.resized();
    // The first 19 characters are "A name of twenty-fi". The trimEnd allows for a cut that falls
    // just after a space.
    EXPECT_TRUE (tabs.tabLabels()[0].startsWith (model.banks[0].name.substring (0, 19).trimEnd()));
    EXPECT_TRUE (tabs.tabLabels()[0].endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6")));
    EXPECT_EQ (tabs.tabNoteLabels()[1], "C3");

    // A click selects and reports every time.
    juce::Array<int> selected;
    tabs.onSelectBank = [&] (int i) { selected.add (i); };
    const auto tab2 = tabs.tabAreas()[2].getCentre().toFloat();
    tabs.mouseDown (mouseAt (tabs, tab2, leftButton));
    tabs.mouseDown (mouseAt (tabs, tab2, leftButton));
    EXPECT_EQ (selected, juce::Array<int> ({ 2, 2 }));
    EXPECT_EQ (tabs.selectedIndex(), 2);

    // Inline rename: trimmed text committed; blank dropped; Escape cancels.
    juce::StringArray renames;
    tabs.onRenameBank = [&] (int i, juce::String name) { renames.add (juce::String (i) + "=" + name); };
    // A rename is open from here until commitRename or cancelRename, after which renamingIndex()
    // is -1 again.
    tabs.startInlineRename (1);
    ASSERT_NE (tabs.renameEditor(), nullptr);
    EXPECT_EQ (tabs.renamingIndex(), 1);
    tabs.renameEditor()->setText ("  Drums  ");
    tabs.commitRename (1);
    tabs.startInlineRename (1);
    tabs.renameEditor()->setText ("   ");
    tabs.commitRename (1);
    tabs.startInlineRename (3);
    tabs.cancelRename();
    // Three renames were opened and one is reported. Blank text must not reach onRenameBank, or a
    // bank could lose its name.
    EXPECT_EQ (renames, juce::StringArray ({ "1=Drums" }));
    EXPECT_EQ (tabs.renamingIndex(), -1);
    // Runs whatever the renames have queued while tabs and the lists its callbacks write to are
    // still alive.
    ASSERT_TRUE (test::runPendingMessages());

    // Comparing from the question mark onwards keeps the bank's long name out of the check.
    EXPECT_EQ (tabs.deleteMessage (0).fromFirstOccurrenceOf ("?", false, false),
               " All carts in this bank will be removed and the slot will be restored as an empty default Bank.");
    model.addBank();
    // Index 2 is shown as "Bank 3". With the extra bank added, the text no longer promises an
    // empty default Bank in its place.
    EXPECT_EQ (tabs.deleteMessage (2), "Delete \"Bank 3\"? All carts in this bank will be removed.");
}
} // namespace plinova
