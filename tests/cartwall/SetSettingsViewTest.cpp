/*
 * Drives the Set settings window through its pages and checks which edits are staged, when Save is
 * enabled and in what order the actions run. RecordingActions supplies the callbacks, logs most
 * calls as text, and has flags that make a trigger store fail or a save be refused. An edit goes
 * from a page control into a staged member of the view, such as trigger_, routing_ or
 * pendingBankDeletes_, and saveEdits hands it to the actions. Some changes arrive as posted
 * messages, so the helpers run the message queue before a test looks at the result.
 */
#include "cartwall/setsettings/CuePadDefaultsPage.h"
#include "cartwall/setsettings/SetSettingsView.h"
#include "settings/KeyChords.h"
#include "settings/OutputRoutingSelector.h"

#include "common/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Actions that record what the view calls, in order.
struct RecordingActions
{
    juce::StringArray calls;
    // Returned by saveTrigger. False stops saveEdits after that first call.
    bool triggerStored = true;
    // Answer of canSave, which is asked after the trigger has been stored; false stops the rest of
    // the save.
    bool saveAllowed = true;
    // One more than the four Banks a Set has to keep, so a single Bank can be deleted.
    int bankCount = 5;
    std::function<void (int, int)> noteCallback;
    int captureCancels = 0;

    // The lambdas capture this, so the recorder must stay in place and outlive the view. With
    // everything false the optional actions stay empty, and the view disables duplicate, import
    // and export.
    SetSettingsView::Actions make (bool everything = true)
    {
        SetSettingsView::Actions a;
        a.saveTrigger = [this] (SetTriggerBinding b) {
            calls.add ("trigger " + b.key + " " + juce::String (b.note) + " " + juce::String (b.channel));
            return triggerStored;
        };
        a.noteBind.beginCapture = [this] (std::function<void (int, int)> cb) { noteCallback = std::move (cb); };
        a.noteBind.cancelCapture = [this] { ++captureCancels; noteCallback = nullptr; };
        // Uses the real reserved key check instead of a stub, so the learn test runs against the
        // actual rules.
        a.noteBind.isReservedKey = [] (const juce::String& key) { return isReservedKeyChord (key); };
        a.renameSet = [this] (const juce::String& name) { calls.add ("rename " + name); };
        a.saveCartDefaults = [this] (SetCartDefaults d) { calls.add ("defaults " + juce::String (d.playMode)); };
        a.saveOutputRoutingDefaults = [this] (SetOutputRoutingDefaults r) {
            calls.add ("routing " + juce::String (r.outputBus) + (r.cueToHeadphones ? " cue" : ""));
        };
        a.closeWindow = [this] { calls.add ("close"); };
        a.deleteSet = [this] { calls.add ("delete set"); };
        a.bankRows = [this] {
            std::vector<SetSettingsView::BankRow> rows;
            // Ids are the row index plus 10, so an index passed to deleteBanks in place of an id
            // would show up in the log: row 2 is id 12.
            for (int i = 0; i < bankCount; ++i)
                rows.push_back ({ i, 10 + i, "Bank " + juce::String (i + 1), i == 0 });
            return rows;
        };
        if (everything)
        {
            a.canSave = [this] {
                calls.add ("canSave");
                return saveAllowed;
            };
            a.saveSetNow = [this] { calls.add ("saveSetNow"); };
            a.deleteBanks = [this] (std::vector<int> ids) {
                juce::StringArray text;
                for (int id : ids)
                    text.add (juce::String (id));
                calls.add ("deleteBanks " + text.joinIntoString (","));
            };
            a.duplicateSet = [] {};
            a.importPackage = [] {};
            a.exportPackage = [] {};
        }
        return a;
    }
};

SetTriggerBinding triggerFor (const juce::String& setId, const juce::String& key = {}, int note = -1, int channel = 0)
{
    SetTriggerBinding b;
    b.setId = setId;
    b.key = key;
    b.note = note;
    b.channel = channel;
    return b;
}

std::unique_ptr<SetSettingsView> makeView (RecordingActions& rec, SetTriggerBinding trigger = triggerFor ("set-1"),
                                           SetOutputRoutingDefaults routing = {}, bool everything = true)
{
    SetCartDefaults defaults;
    return std::make_unique<SetSettingsView> ("Show", defaults, routing, rec.make (everything), "Main Out", "", SetKeyboardOverride(),
                                              trigger);
}

// Types a name the way the editor reports it (its change message is posted).
void typeName (SetSettingsView& view, const juce::String& text)
{
    // Until the queue has run, name_ and the Save button still show the state before the typing.
    view.generalPage().nameEditor().setText (text, true);
    ASSERT_TRUE (test::runPendingMessages());
}

// The row is counted in the list as shown now, so a deletion moves the rows below it up by one. A
// failed ASSERT returns from this helper only, and the calling test carries on.
void pressDelete (SetSettingsView& view, int row)
{
    auto& list = view.generalPage().banksList();
    auto* button = list.deleteButtonForRow (row);
    ASSERT_NE (button, nullptr);
    button->onClick();
    ASSERT_TRUE (test::runPendingMessages());
    // The second run handles messages posted during the first.
    ASSERT_TRUE (test::runPendingMessages());
}
} // namespace

using SetSettingsViewTest = test::UiFixture;

TEST_F (SetSettingsViewTest, SaveStaysDisabledUntilARealEdit)
{
    RecordingActions rec;
    auto view = makeView (rec);
    EXPECT_EQ (view->getWidth(), 720);
    EXPECT_EQ (view->getHeight(), 480);
    EXPECT_EQ (view->currentTab(), 0);
    EXPECT_FALSE (view->saveButton().isEnabled());

    // Names are trimmed before they are compared: blanks alone become an empty name, which cannot
    // be saved, and "Show" equals the name the view was opened with.
    typeName (*view, "    ");
    EXPECT_EQ (view->name_, "");
    EXPECT_FALSE (view->saveButton().isEnabled());
    typeName (*view, "Show");
    EXPECT_FALSE (view->saveButton().isEnabled());
    typeName (*view, "  Evening Show ");
    EXPECT_EQ (view->name_, "Evening Show");
    EXPECT_TRUE (view->saveButton().isEnabled());

    // An index past the last tab is ignored and the current page stays.
    view->selectTab (7);
    EXPECT_EQ (view->currentTab(), 0);
    view->selectTab (3);
    EXPECT_TRUE (view->page (3)->isVisible());
    EXPECT_FALSE (view->page (0)->isVisible());
    EXPECT_EQ (view->tabList().selectedIndex(), 3);
}

TEST_F (SetSettingsViewTest, SaveAppliesInOrderAndAFailedTriggerOrRefusedGuardStopsIt)
{
    struct Case
    {
        bool triggerStored;
        bool saveAllowed;
        juce::StringArray expected;
    };
    // A failed trigger store stops the save before canSave is asked, and a refusal by canSave
    // stops it before the deletions. The window closes last, after saveSetNow.
    const Case cases[] = {
        { true, true, { "trigger F5 -1 0", "canSave", "deleteBanks 11,13", "rename Late", "defaults 1", "routing 1", "saveSetNow", "close" } },
        { false, true, { "trigger F5 -1 0" } },
        { true, false, { "trigger F5 -1 0", "canSave" } },
    };
    for (const auto& c : cases)
    {
        RecordingActions rec;
        rec.triggerStored = c.triggerStored;
        rec.saveAllowed = c.saveAllowed;
        // Six Banks leave four after the two deletions below; with the default five the second one
        // would find no delete button.
        rec.bankCount = 6;
        auto view = makeView (rec);
        view->trigger_.key = "F5";
        view->triggerChanged_ = true;
        // Deleting row 3 first keeps row 1 in place, so these are ids 13 and 11. They reach
        // deleteBanks in ascending order, as "11,13".
        pressDelete (*view, 3);
        pressDelete (*view, 1);
        typeName (*view, "Late");
        auto* cuePads = dynamic_cast<CuePadDefaultsPage*> (view->page (1));
        ASSERT_NE (cuePads, nullptr);
        cuePads->card (0, 1).onClick();
        view->routingPage().selector().setSelection (1, false, true);
        ASSERT_TRUE (view->saveButton().isEnabled());

        view->saveEdits();
        EXPECT_EQ (rec.calls.joinIntoString (" | "), c.expected.joinIntoString (" | "));
        if (! c.triggerStored || ! c.saveAllowed)
        {
            // Nothing but a stored trigger went; the rest stays staged.
            EXPECT_EQ (view->pendingBankDeletes_.size(), 2u);
            EXPECT_TRUE (view->cartDefaultsChanged_);
            EXPECT_TRUE (view->saveButton().isEnabled());
        }
        // A stored trigger is no longer pending even when canSave then refuses, while a failed one
        // stays staged.
        EXPECT_EQ (view->triggerChanged_, ! c.triggerStored);
    }
}

TEST_F (SetSettingsViewTest, BanksListKeepsFourBanksAndShowsTheEmptyText)
{
    RecordingActions rec;
    auto view = makeView (rec);
    auto& list = view->generalPage().banksList();
    EXPECT_TRUE (list.hasDeleteColumn());
    EXPECT_EQ (list.rows().size(), 5u);
    // Row 2 is id 12. With four Banks left the whole delete column goes, so no row has a button
    // any more.
    pressDelete (*view, 2);
    EXPECT_EQ (list.rows().size(), 4u);
    EXPECT_FALSE (list.hasDeleteColumn());
    EXPECT_EQ (list.deleteButtonForRow (0), nullptr);
    EXPECT_TRUE (view->saveButton().isEnabled());
    view->saveEdits();
    EXPECT_TRUE (rec.calls.contains ("deleteBanks 12"));

    RecordingActions four;
    four.bankCount = 4;
    auto fourView = makeView (four);
    EXPECT_FALSE (fourView->generalPage().banksList().hasDeleteColumn());

    // Another Set's window: no rows, no Set actions, Delete Set still there.
    RecordingActions other;
    other.bankCount = 0;
    auto otherView = makeView (other, triggerFor ("set-2"), {}, false);
    EXPECT_TRUE (otherView->generalPage().banksList().rows().empty());
    EXPECT_FALSE (otherView->generalPage().duplicateButton().isEnabled());
    EXPECT_FALSE (otherView->generalPage().importButton().isEnabled());
    EXPECT_FALSE (otherView->generalPage().exportButton().isEnabled());
    auto* importExport = dynamic_cast<SetSettingsView::ImportExportPage*> (otherView->page (4));
    ASSERT_NE (importExport, nullptr);
    EXPECT_FALSE (importExport->importButton().isEnabled());
    EXPECT_FALSE (importExport->exportButton().isEnabled());
    EXPECT_TRUE (otherView->deleteButton().isEnabled());
    otherView->setBounds (0, 0, 720, 480);
    const auto image = test::snapshot (*otherView);
    EXPECT_GT (image.getWidth(), 0);
}

TEST_F (SetSettingsViewTest, DeleteSetClosesFirstAndAsksAfterwards)
{
    RecordingActions rec;
    auto view = makeView (rec);
    // closeWindow runs at once, but deleteSet is posted, so "close" stands alone in the log until
    // the queue has run.
    view->handleDeleteSetClick();
    EXPECT_EQ (rec.calls.joinIntoString (","), "close");
    ASSERT_TRUE (test::runPendingMessages());
    EXPECT_EQ (rec.calls.joinIntoString (","), "close,delete set");
}

TEST_F (SetSettingsViewTest, AudioPageShowsAndStagesTheRoute)
{
    struct Case
    {
        int bus;
        bool cue;
        int route;
        bool shownCue;
    };
    // Route 0 can carry cue and route 1 cannot: bus 1 drops it, while bus 3 is shown as route 0
    // and keeps it.
    for (const auto& c : { Case { 0, true, 0, true }, Case { 1, true, 1, false }, Case { 3, true, 0, true } })
    {
        RecordingActions rec;
        auto view = makeView (rec, triggerFor ("set-1"), { c.bus, c.cue });
        auto& selector = view->routingPage().selector();
        EXPECT_EQ (selector.route, c.route) << c.bus;
        EXPECT_EQ (selector.cueToHeadphones, c.shownCue) << c.bus;
        EXPECT_EQ (selector.masterCard().getComponentID(), "set-routing-master");
    }
    RecordingActions rec;
    auto view = makeView (rec, triggerFor ("set-1"), { 0, true });
    view->routingPage().selector().setSelection (1, true, true);
    EXPECT_EQ (view->routing_.outputBus, 1);
    EXPECT_FALSE (view->routing_.cueToHeadphones);
    EXPECT_TRUE (view->saveButton().isEnabled());
}

TEST_F (SetSettingsViewTest, TriggersPageLearnsKeysAndNotes)
{
    RecordingActions rec;
    auto view = makeView (rec, triggerFor ("set-1", "F2"));
    auto& page = view->keyboardPage();
    EXPECT_EQ (page.keyTile().mainCaption(), "F2");

    page.keyTile().onLearn();
    ASSERT_TRUE (page.isListeningKey());
    // A reserved chord is swallowed but not learned: the tile warns and the learn goes on. Space
    // is swallowed too and does not end the learn, as it would on a Bank's page.
    EXPECT_TRUE (page.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 's')));
    EXPECT_TRUE (page.isListeningKey());
    EXPECT_EQ (page.keyTile().mainCaption(), juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\xa0")));
    EXPECT_EQ (page.keyTile().subCaption(), "reserved key");
    EXPECT_TRUE (page.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (page.isListeningKey());
    // Escape ends the learn without touching F2, so there is still nothing to save.
    page.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (page.isListeningKey());
    EXPECT_EQ (view->trigger_.key, "F2");
    EXPECT_FALSE (view->saveButton().isEnabled());

    page.keyTile().onLearn();
    const juce::KeyPress shiftF5 (juce::KeyPress::F5Key, juce::ModifierKeys::shiftModifier, 0);
    page.keyPressed (shiftF5);
    // The chord is kept with its modifiers as JUCE's description text, unlike a Bank's focus key,
    // which is a bare key code.
    EXPECT_EQ (view->trigger_.key, shiftF5.getTextDescription());
    EXPECT_EQ (page.keyTile().mainCaption(), shiftF5.getTextDescription());
    EXPECT_TRUE (view->saveButton().isEnabled());

    page.keyTile().onLearn();
    page.keyPressed (juce::KeyPress (juce::KeyPress::numberPad5));
    EXPECT_EQ (page.keyTile().subCaption(), "NUM PAD");
    page.keyTile().onLearn();
    // Delete during a learn clears the stored key.
    page.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (view->trigger_.key, "");
    EXPECT_EQ (page.keyTile().subCaption(), "not set");

    // A note on channel 10; learning it stops a running key learn.
    page.keyTile().onLearn();
    page.midiTile().onLearn();
    EXPECT_FALSE (page.isListeningKey());
    ASSERT_TRUE (rec.noteCallback != nullptr);
    rec.noteCallback (60, 10);
    // The id is the channel plus one. For the caption, 60 / 12 = 5, and with octaves counted from
    // -2 that gives C3.
    EXPECT_EQ (page.channelBox().getSelectedId(), 11);
    EXPECT_EQ (page.midiTile().mainCaption(), "C3");
    EXPECT_EQ (page.midiTile().subCaption(), "ch 10");
    page.midiTile().onClear();
    // Clearing drops the note but keeps channel 10, where a Bank's page resets the channel as
    // well.
    EXPECT_EQ (view->trigger_.note, -1);
    EXPECT_EQ (page.channelBox().getSelectedId(), 11);

    // Closing while the note learn runs cancels the capture.
    page.midiTile().onLearn();
    // Counted from here, since the earlier steps may have cancelled too; the one more has to come
    // from destroying the view.
    const int cancelsBefore = rec.captureCancels;
    view.reset();
    EXPECT_EQ (rec.captureCancels, cancelsBefore + 1);
}

TEST_F (SetSettingsViewTest, ASetWithoutStableIdOnlyShowsTheNotice)
{
    RecordingActions rec;
    // serialiseSetTriggers does not write a trigger without a Set id, so the page hides both learn
    // tiles and shows the notice instead.
    auto view = makeView (rec, triggerFor (""));
    auto& page = view->keyboardPage();
    EXPECT_TRUE (page.notice().isVisible());
    EXPECT_FALSE (page.keyTile().isVisible());
    EXPECT_FALSE (page.midiTile().isVisible());
    // Edits without an id never enable Save.
    view->trigger_.key = "F4";
    view->triggerChanged_ = true;
    // The fields were set directly, so the button is refreshed by hand; without this the check
    // would only see its old state.
    view->refreshSaveButton();
    EXPECT_FALSE (view->saveButton().isEnabled());
}

TEST_F (SetSettingsViewTest, CuePadsPageSelectsTheDefaultsAndReportsOnlyChanges)
{
    SetCartDefaults defaults;
    defaults.playMode = CartPlayMode::piano;
    defaults.behavior = CartBehavior::looped;
    defaults.concurrency = CartConcurrency::single;
    int changes = 0;
    CuePadDefaultsPage page (defaults, [&changes] (SetCartDefaults) { ++changes; });
    // The first argument is the row (play mode, behaviour, concurrency), the second the choice in
    // it.
    EXPECT_TRUE (page.card (0, 1).isSelected());
    EXPECT_FALSE (page.card (0, 0).isSelected());
    EXPECT_TRUE (page.card (1, 1).isSelected());
    EXPECT_TRUE (page.card (2, 1).isSelected());
    EXPECT_EQ (page.summaryLabel().getText(), "Current Set Default: Piano + Looped + One at a Time");
    // Clicking the card that is already selected must not report, or an unchanged Set would count
    // as edited.
    page.card (0, 1).onClick();
    EXPECT_EQ (changes, 0);
    page.card (0, 2).onClick();
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (page.summaryLabel().getText(), "Current Set Default: Toggle + Looped + One at a Time");
}
