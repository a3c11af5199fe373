/*
 * Tests the pad hotkey layouts and the settings page that picks and edits them. The page reports
 * each change through three callbacks, and the tests record these in a Calls object and compare
 * them with what the page and its preview show. Mouse and key handlers are called directly on the
 * preview, so a click on a cell followed by a key press walks through the same steps as a user's
 * edit. The last test also writes a picture of the page.
 */
#include "common/TestSupport.h"
#include "settings/HotkeyPage.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Keeps the callback values in the order they arrive, so a test can check both what was reported
// and that nothing extra was.
struct Calls
{
    std::vector<HotkeyMode> modes;
    juce::StringArray presets;
    juce::StringArray layouts;
};

// The callbacks hold a reference to calls, so the Calls object must outlive the page; the tests
// declare it first for that reason. The fixed size gives the preview's cells real bounds to click
// on.
std::unique_ptr<HotkeyPage> makePage (Calls& calls, HotkeyMode mode, const juce::String& preset, const juce::String& custom)
{
    auto page = std::make_unique<HotkeyPage> (
        mode, preset, custom, [&calls] (HotkeyMode m) { calls.modes.push_back (m); },
        [&calls] (const juce::String& id) { calls.presets.add (id); }, [&calls] (const juce::String& t) { calls.layouts.add (t); });
    page->setSize (720, 560);
    return page;
}

// The position is in the target's own coordinates, and the event describes a single click without
// a drag. Only the modifiers tell a left press from a right one.
juce::MouseEvent clickAt (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target,
                             &target, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}
} // namespace

TEST (HotkeyLayouts, CustomTextAndPresets)
{
    const auto ab = makeCustomHotkeyLayout ("AB");
    EXPECT_EQ (ab.id, "custom");
    EXPECT_EQ (ab.keys[0], (juce::juce_wchar) 'a');
    EXPECT_EQ (ab.keys[1], (juce::juce_wchar) 'b');
    // Positions past the end of the text hold 0, meaning no key.
    EXPECT_EQ (ab.keys[2], 0);
    // A space keeps its place: in "a b" index 1 is empty and b stays at index 2 instead of moving
    // up.
    EXPECT_EQ (makeCustomHotkeyLayout ("a b").keys[1], 0);
    // A layout has 24 positions, so of these 30 characters the last one used is x, at index 23.
    EXPECT_EQ (makeCustomHotkeyLayout ("abcdefghijklmnopqrstuvwxyz0123").keys[23], (juce::juce_wchar) 'x');
    // An unknown id falls back to the qwerty preset rather than to an empty layout.
    EXPECT_EQ (findHotkeyPreset ("nope").id, "qwerty");
    EXPECT_EQ (findHotkeyPreset ("azerty").keys[19], (juce::juce_wchar) 233);
}

TEST (HotkeyPage, BuildsFromTheSettingsAndReportsChanges)
{
    Calls calls;
    auto page = makePage (calls, HotkeyMode::Positional, "dvorak", {});
    EXPECT_TRUE (page->positionalToggle().getToggleState());
    // The combo's item ids are fixed numbers here: 1 is qwerty, 2 azerty, 3 dvorak and 4 custom.
    // Reordering the items breaks these checks.
    EXPECT_EQ (page->layoutCombo().getSelectedId(), 3);
    EXPECT_EQ (page->preview().layout().id, "dvorak");
    EXPECT_FALSE (page->preview().editable);
    EXPECT_TRUE (page->preview().active);
    EXPECT_EQ (page->hint().getText(), HotkeyPage::positionalHintText());

    // The synchronous notification runs the page's callback before the call returns, so the checks
    // need no message loop.
    page->offToggle().setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (calls.modes.size(), 1u);
    EXPECT_EQ (calls.modes[0], HotkeyMode::Off);
    EXPECT_FALSE (page->preview().active);

    // The mode is still Off here, yet the preview becomes editable: editing follows the layout
    // choice, while active follows the mode.
    page->layoutCombo().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (calls.presets, juce::StringArray ("custom"));
    EXPECT_TRUE (page->preview().editable);
    EXPECT_EQ (page->hint().getText(), HotkeyPage::customHintText());

    auto unknown = makePage (calls, HotkeyMode::Off, "colemak", {});
    EXPECT_EQ (unknown->layoutCombo().getSelectedId(), 1);
    EXPECT_EQ (unknown->preview().layout().id, "qwerty");
}

TEST (HotkeyPage, EditingTheCustomLayoutUnderTheDesktop)
{
    Calls calls;
    auto page = makePage (calls, HotkeyMode::Positional, "custom", "qw");
    // JUCE gives keyboard focus only to a component that is showing, so the page gets a window of
    // its own before cells are clicked.
    page->addToDesktop (0);
    page->setVisible (true);
    auto& preview = page->preview();
    ASSERT_TRUE (preview.editable);

    const auto cellCentre = [&preview] (int p) { return preview.cellBounds (p).getCentre(); };
    preview.mouseDown (clickAt (preview, cellCentre (2), juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (preview.selectedCell, 2);

    // F5 is ignored and the cell stays selected.
    EXPECT_TRUE (preview.keyPressed (juce::KeyPress (juce::KeyPress::F5Key)));
    EXPECT_EQ (preview.selectedCell, 2);
    EXPECT_TRUE (calls.layouts.isEmpty());

    // Shift+A stores "a".
    EXPECT_TRUE (preview.keyPressed (juce::KeyPress ('A', juce::ModifierKeys::shiftModifier, 'A')));
    EXPECT_EQ (preview.selectedCell, -1);
    ASSERT_EQ (calls.layouts.size(), 1);
    // The text always has 24 characters, with a space for each empty position: q, w and the new a
    // at index 2, then 21 spaces.
    EXPECT_EQ (calls.layouts[0], "qwa                     ");
    EXPECT_EQ (page->serialiseCustomLayout().length(), 24);
    EXPECT_EQ (preview.layout().keys[2], (juce::juce_wchar) 'a');

    // Escape deselects without a change; without a selection keys pass on.
    preview.mouseDown (clickAt (preview, cellCentre (5), juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (preview.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (preview.selectedCell, -1);
    EXPECT_EQ (calls.layouts.size(), 1);
    EXPECT_FALSE (preview.keyPressed (juce::KeyPress ('b')));

    // A right-click clears a cell.
    preview.mouseDown (clickAt (preview, cellCentre (0), juce::ModifierKeys::rightButtonModifier));
    // This is the second report. Clearing index 0 writes a space there, so w and a keep their
    // positions.
    EXPECT_EQ (calls.layouts[1], " wa                     ");

    // Choosing a preset while a cell is selected makes the preview read-only.
    preview.mouseDown (clickAt (preview, cellCentre (7), juce::ModifierKeys::leftButtonModifier));
    page->layoutCombo().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FALSE (preview.editable);
    // The selection has to go as well, or a later key press would still have a cell to write to in
    // a fixed preset.
    EXPECT_EQ (preview.selectedCell, -1);
    // Only the user's choice was reported; building the page with "custom" called nothing.
    EXPECT_EQ (calls.presets, juce::StringArray ("azerty"));

    // The page as a person sees it.
    page->layoutCombo().setSelectedId (4, juce::sendNotificationSync);
    // The cell is selected so that the picture shows an edit in progress.
    preview.mouseDown (clickAt (preview, cellCentre (9), juce::ModifierKeys::leftButtonModifier));
    const auto image = page->createComponentSnapshot (page->getLocalBounds());
    const auto shot = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screenshots/keyboard-page.png");
    shot.getParentDirectory().createDirectory();
    // A FileOutputStream on an existing file writes at its end, so a picture left by an earlier
    // run has to be deleted first.
    shot.deleteFile();
    juce::FileOutputStream out (shot);
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    page->removeFromDesktop();
}
} // namespace plinova
