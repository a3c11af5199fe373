/*
 * Drives the Bank settings dialog page by page and checks what each page shows and which callbacks
 * it runs. makeBankDialog builds the dialog from a BankDialogSpec, and its callbacks add lines of
 * text to BankDialogRecorder::calls, so a test compares arguments and order as one joined string.
 * Grid changes send a preview right away, while routing and cue pad choices wait for saveAndClose.
 * The recorder is held by reference and must outlive the dialog, because destroying an unsaved
 * dialog still reports "revert".
 */
#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "settings/OutputRoutingSelector.h"

#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// The dialog's callbacks, recorded in order.
struct BankDialogRecorder
{
    juce::StringArray calls;
    // Answer of the dialog's last callback. When it is false, saveAndClose sends nothing and the
    // dialog stays unsaved.
    bool editAllowed = true;
    // Set when the dialog starts a note capture; a test calls it with a note and a channel in
    // place of MIDI input. cancelCapture only counts here and leaves it set.
    std::function<void (int, int)> noteCallback;
    int cancels = 0;
};

// The defaults describe a 4x6 Bank with no routing override, no note (-1, since 0 is a real MIDI
// note) and no focus key (0), so a test sets just the fields it is about.
struct BankDialogSpec
{
    int rows = 4, columns = 6;
    int routingMode = 0, bus = 0;
    bool cue = false;
    int setBus = 0;
    bool setCue = false;
    BankCartSettings bankSettings;
    SetCartDefaults setDefaults;
    std::vector<PanelSettingsDialog::GridPreviewCell> cells;
    int position = 0, note = -1, channel = 0, key = 0;
};

std::unique_ptr<PanelSettingsDialog> makeBankDialog (BankDialogRecorder& rec, const BankDialogSpec& s = {})
{
    // The callbacks copy this lambda, since the local is gone when the function returns. The
    // copies still refer to the caller's recorder.
    auto add = [&rec] (juce::String text) { rec.calls.add (text); };
    NoteBindAccess access;
    access.beginCapture = [&rec] (std::function<void (int, int)> cb) { rec.noteCallback = std::move (cb); };
    access.cancelCapture = [&rec] { ++rec.cancels; };
    return std::make_unique<PanelSettingsDialog> (
        s.rows, s.columns, s.routingMode, s.bus, s.cue, s.setBus, s.setCue, AutoColourMode::paletteCycle, 0xFF336699u,
        s.bankSettings, s.setDefaults, [add] (int r, int c) { add ("preview " + juce::String (r) + "x" + juce::String (c)); },
        [add] (int r, int c) { add ("grid " + juce::String (r) + "x" + juce::String (c)); },
        [add] (int m, int b, bool cue) { add ("routing " + juce::String (m) + " " + juce::String (b) + (cue ? " cue" : "")); },
        [add] (AutoColourMode m, juce::uint32) { add ("colour " + juce::String ((int) m)); },
        [add] (BankCartSettings b) { add ("cuepads " + juce::String (b.playModeOverride)); }, PanelSettingsDialog::ScaffoldActions(),
        PanelSettingsDialog::PackageActions(), [add] { add ("delete"); }, [add] { add ("revert"); }, [add] { add ("saved"); },
        s.cells, "Main", "", s.position, s.note, s.channel, s.key,
        [add] (int n, int ch, int k) { add ("triggers " + juce::String (n) + " " + juce::String (ch) + " " + juce::String (k)); },
        access, [&rec] { return rec.editAllowed; });
}
} // namespace

using PanelSettingsDialogTest = test::UiFixture;

TEST_F (PanelSettingsDialogTest, GridTabPresetsAndSteppers)
{
    struct Case
    {
        int rows, columns, preset;
        bool steppersEnabled;
        int shownRows;
    };
    // Preset 4 is the free size and the one that enables the steppers here: 5x5 matches no fixed
    // preset. 20 rows are cut to 16, so the last case shows 16 * 3 = 48 pads.
    for (const auto& c : { Case { 4, 6, 0, false, 4 }, Case { 5, 5, 4, true, 5 }, Case { 9, 8, 3, false, 9 }, Case { 20, 3, 4, true, 16 } })
    {
        BankDialogRecorder rec;
        BankDialogSpec spec;
        spec.rows = c.rows;
        spec.columns = c.columns;
        auto dialog = makeBankDialog (rec, spec);
        auto& grid = dialog->gridPage();
        EXPECT_EQ (grid.selectedPreset(), c.preset) << c.rows << "x" << c.columns;
        EXPECT_EQ (grid.rowsStepper().isEnabled(), c.steppersEnabled);
        EXPECT_EQ (grid.rows(), c.shownRows);
        EXPECT_EQ (grid.totalLabel().getText(), "Total: " + juce::String (c.shownRows * c.columns) + " pads");
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (grid.presetButton (i).getToggleState(), i == c.preset);
    }

    BankDialogRecorder rec;
    BankDialogSpec spec;
    // All three pad indexes fit in 4 * 6 = 24 pads, but index 20 lies outside 4 * 4 = 16, so the
    // count drops from 3 to 2 after the preset change.
    spec.cells = { { 0, 0xFF112233u }, { 5, 0xFF445566u }, { 20, 0xFF778899u } };
    auto dialog = makeBankDialog (rec, spec);
    auto& grid = dialog->gridPage();
    EXPECT_EQ (grid.assignedLabel().getText(), "Filled cells show assigned cues at scale - 3 of 24 assigned.");
    grid.choosePreset (1);
    EXPECT_EQ (rec.calls.joinIntoString (","), "preview 4x4");
    EXPECT_EQ (grid.rows(), 4);
    EXPECT_EQ (grid.columns(), 4);
    EXPECT_EQ (grid.totalLabel().getText(), "Total: 16 pads");
    EXPECT_EQ (grid.assignedLabel().getText(), "Filled cells show assigned cues at scale - 2 of 16 assigned.");

    // Switching to the free size keeps 4x4, so no second preview is sent.
    grid.choosePreset (4);
    EXPECT_TRUE (grid.rowsStepper().isEnabled());
    EXPECT_EQ (rec.calls.size(), 1);
    grid.rowsStepper().setValue (16, false);
    rec.calls.clear();
    // Plus at 16 rows and minus at 1 column are at the ends of the range and must not send a
    // preview. The last plus moves the columns from 1 to 2.
    grid.rowsStepper().plusButton().onClick();
    grid.columnsStepper().setValue (1, false);
    grid.columnsStepper().minusButton().onClick();
    EXPECT_TRUE (rec.calls.isEmpty());
    grid.columnsStepper().plusButton().onClick();
    EXPECT_EQ (rec.calls.joinIntoString (","), "preview 16x2");
}

TEST_F (PanelSettingsDialogTest, AudioTabInheritsOrOverrides)
{
    struct Case
    {
        int mode, bus;
        bool cue;
        int setBus;
        bool setCue;
        int route;
        const char* status;
        std::array<int, 3> result;
    };
    // Stored mode 1 alone does not make an override, because the shown route is compared with the
    // Set's. Bus 3 is shown as route 0: in the first case that differs from the Set's bus 1, in
    // the second it equals the Set's bus 0 with cue and the result turns to mode 0.
    const Case cases[] = {
        { 1, 3, false, 1, false, 0, "Bank override", { 1, 0, 0 } },
        { 1, 3, true, 0, true, 0, "Inherited from Set", { 0, 0, 1 } },
        { 0, 1, false, 1, false, 1, "Inherited from Set", { 0, 1, 0 } },
    };
    for (const auto& c : cases)
    {
        BankDialogRecorder rec;
        BankDialogSpec spec;
        spec.routingMode = c.mode;
        spec.bus = c.bus;
        spec.cue = c.cue;
        spec.setBus = c.setBus;
        spec.setCue = c.setCue;
        auto dialog = makeBankDialog (rec, spec);
        auto& page = dialog->routingPage();
        EXPECT_EQ (page.selector().route, c.route);
        EXPECT_EQ (page.statusLabel().getText(), c.status);
        EXPECT_EQ (page.result(), c.result);
    }
    BankDialogRecorder rec;
    BankDialogSpec spec;
    spec.setCue = true;
    auto dialog = makeBankDialog (rec, spec);
    auto& page = dialog->routingPage();
    // Asks for bus 1 with cue, but route 1 carries no cue, so it is dropped. The Set has bus 0
    // with cue, hence the override.
    page.selector().setSelection (1, true, true);
    EXPECT_FALSE (page.cueToHeadphones);
    EXPECT_EQ (page.statusLabel().getText(), "Bank override");
    EXPECT_EQ (page.result(), (std::array<int, 3> { 1, 1, 0 }));
    EXPECT_EQ (page.selector().masterCard().getComponentID(), "bank-routing-master");
}

TEST_F (PanelSettingsDialogTest, CuePadsTabResolvesInheritedValues)
{
    BankDialogRecorder rec;
    BankDialogSpec spec;
    // The spec sets no Bank override, so the first card of each row is selected from the Set's
    // values. The page still marks its settings as override rather than inherited.
    spec.setDefaults = { CartPlayMode::restart, CartBehavior::normal, CartConcurrency::multi };
    auto dialog = makeBankDialog (rec, spec);
    auto& page = dialog->cuePadsPage();
    EXPECT_TRUE (page.card (0, 0).isSelected());
    EXPECT_TRUE (page.card (1, 0).isSelected());
    EXPECT_TRUE (page.card (2, 0).isSelected());
    EXPECT_EQ (page.summaryLabel().getText(), "Effective Bank Default: Play Restart + Normal + Multi Pad");
    EXPECT_EQ (page.settings.playModeState, SettingState::override);
    EXPECT_EQ (page.settings.concurrencyState, SettingState::override);

    // Only the play mode is overridden: Toggle comes from the Bank, the other two values from the
    // Set.
    BankDialogSpec toggleOnly;
    toggleOnly.setDefaults = { CartPlayMode::piano, CartBehavior::looped, CartConcurrency::single };
    toggleOnly.bankSettings.playModeState = SettingState::override;
    toggleOnly.bankSettings.playModeOverride = CartPlayMode::toggle;
    auto second = makeBankDialog (rec, toggleOnly);
    EXPECT_EQ (second->cuePadsPage().summaryLabel().getText(), "Effective Bank Default: Toggle + Looped + One at a Time");
}

TEST_F (PanelSettingsDialogTest, SaveAppliesEveryPageDeletionOrNothing)
{
    // Untouched routing and cue pad pages are rewritten too, which puts every
    // pad of the Bank back to inherit.
    {
        BankDialogRecorder rec;
        auto dialog = makeBankDialog (rec);
        EXPECT_EQ (dialog->getWidth(), 740);
        EXPECT_EQ (dialog->getHeight(), 430);
        dialog->saveAndClose();
        // The pages are sent in this order, with "saved" last. The trigger values -1 0 0 mean no
        // note, channel 0 and no key.
        EXPECT_EQ (rec.calls.joinIntoString (" | "), "grid 4x6 | routing 0 0 | colour 1 | cuepads 0 | triggers -1 0 0 | saved");
        dialog.reset();
        EXPECT_FALSE (rec.calls.contains ("revert"));
    }
    {
        BankDialogRecorder rec;
        auto dialog = makeBankDialog (rec);
        // Bus 1 differs from the Set's bus 0, so the mode becomes 1 as well.
        dialog->routingPage().selector().setSelection (1, false, true);
        dialog->cuePadsPage().card (0, 1).onClick();
        dialog->saveAndClose();
        EXPECT_EQ (rec.calls.joinIntoString (" | "), "grid 4x6 | routing 1 1 | colour 1 | cuepads 1 | triggers -1 0 0 | saved");
    }
    {
        BankDialogRecorder rec;
        auto dialog = makeBankDialog (rec);
        // The preview goes out as soon as the preset is chosen. With a deletion staged, save sends
        // the delete and skips the grid and the other pages.
        dialog->gridPage().choosePreset (1);
        dialog->toggleDeleteStaged();
        EXPECT_EQ (dialog->deleteButton().getButtonText(), "Undo Delete Bank");
        dialog->saveAndClose();
        EXPECT_EQ (rec.calls.joinIntoString (" | "), "preview 4x4 | delete | saved");
    }
    {
        BankDialogRecorder rec;
        auto dialog = makeBankDialog (rec);
        dialog->toggleDeleteStaged();
        dialog->toggleDeleteStaged();
        EXPECT_EQ (dialog->deleteButton().getButtonText(), "Delete Bank");
        // Turned off after the dialog was built, so the check passes only if saveAndClose asks at
        // the time of saving.
        rec.editAllowed = false;
        dialog->saveAndClose();
        EXPECT_TRUE (rec.calls.isEmpty());
        EXPECT_FALSE (dialog->isSaved());
        dialog.reset();
        EXPECT_EQ (rec.calls.joinIntoString (","), "revert");
    }
}

TEST_F (PanelSettingsDialogTest, TriggersTabDefaultsLearningAndClearing)
{
    BankDialogRecorder rec;
    BankDialogSpec spec;
    spec.position = 2;
    auto dialog = makeBankDialog (rec, spec);
    auto& page = dialog->triggersPage();
    EXPECT_EQ (page.keyTile().mainCaption(), "F3");
    EXPECT_EQ (page.keyTile().subCaption(), "default");
    EXPECT_EQ (page.defaultLine().getText(), "Default: F3 (Bank position). Learn to override.");

    page.keyTile().onLearn();
    // The modifier is dropped: Ctrl+Q is kept as plain q, because a Bank's focus key is a bare key
    // code.
    page.keyPressed (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 'q'));
    EXPECT_EQ (page.focusKey(), (int) 'q');
    EXPECT_EQ (page.keyTile().mainCaption(), juce::KeyPress ('q').getTextDescription());
    EXPECT_EQ (page.defaultLine().getText(), "Custom: " + juce::KeyPress ('q').getTextDescription() + " replaces F3 (Bank position).");
    page.keyTile().onLearn();
    // Space during a learn ends it and leaves no key, where the Set's triggers page keeps
    // listening.
    page.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (page.focusKey(), 0);
    EXPECT_FALSE (page.isListeningKey());

    page.keyTile().onLearn();
    page.midiTile().onLearn();
    EXPECT_FALSE (page.isListeningKey());
    ASSERT_TRUE (rec.noteCallback != nullptr);
    rec.noteCallback (62, 4);
    // Box ids are the channel plus one, since a JUCE ComboBox uses id 0 for no selection: channel
    // 4 has id 5, channel 0 has id 1.
    EXPECT_EQ (page.channelBox().getSelectedId(), 5);
    page.midiTile().onClear();
    EXPECT_EQ (page.note(), -1);
    EXPECT_EQ (page.channel(), 0);
    EXPECT_EQ (page.channelBox().getSelectedId(), 1);

    // Left running on purpose. The count of 1 shows that destroying the dialog cancels the capture
    // and that the finished learn before it did not.
    page.midiTile().onLearn();
    dialog.reset();
    EXPECT_EQ (rec.cancels, 1);

    BankDialogSpec late;
    // Index 12 is the thirteenth Bank, past F1 to F12, so it has no default key.
    late.position = 12;
    auto lateDialog = makeBankDialog (rec, late);
    EXPECT_EQ (lateDialog->triggersPage().keyTile().mainCaption(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
    EXPECT_EQ (lateDialog->triggersPage().defaultLine().getText(), "Default: Next/Prev Bank or a learned key. Learn to override.");
}
