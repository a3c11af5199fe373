/*
 * Holds the staged edits of one Set and applies them on Save. The pages change the staged copies
 * and call refreshSaveButton, which enables Save while something is pending. saveEdits then hands
 * each changed part to its action, marks it as applied, and finally runs the save and close
 * actions. Cancel only closes, so the staged edits are dropped with the view.
 */
#include "cartwall/setsettings/SetSettingsView.h"

#include "cartwall/setsettings/CuePadDefaultsPage.h"
#include "cartwall/setsettings/SettingsPageParts.h"
#include "ui/FormStyling.h"

namespace plinova
{
// Each editable value is stored twice, as applied and as staged, so that later checks can compare
// the two.
SetSettingsView::SetSettingsView (juce::String name, SetCartDefaults cartDefaults, SetOutputRoutingDefaults routing,
                                  Actions actions, juce::String deviceName, juce::String phoneDeviceName,
                                  SetKeyboardOverride keyboardOverride, SetTriggerBinding trigger)
    : appliedName_ (name), name_ (name), appliedCartDefaults_ (cartDefaults), cartDefaults_ (cartDefaults),
      appliedRouting_ (routing), routing_ (routing), appliedKeyboardOverride_ (keyboardOverride),
      keyboardOverride_ (keyboardOverride), appliedTrigger_ (trigger), trigger_ (trigger),
      deviceName_ (std::move (deviceName)), phoneDeviceName_ (std::move (phoneDeviceName)), actions_ (std::move (actions)),
      tabNames_ ({ "General", "Cue Pads", "Audio", "Triggers", "Import / Export" }), tabList_ (tabNames_, 16)
{
    // The order must match tabNames_, because a tab's row is used as the page index. generalPage,
    // routingPage and keyboardPage also rely on the positions 0, 2 and 3.
    pages_.push_back (std::make_unique<GeneralPage> (*this));
    // This page does not know the view; it starts from the applied defaults and reports each edit
    // through the callback.
    pages_.push_back (std::make_unique<CuePadDefaultsPage> (appliedCartDefaults_, [this] (SetCartDefaults d) {
        cartDefaults_ = d;
        cartDefaultsChanged_ = true;
        refreshSaveButton();
    }));
    pages_.push_back (std::make_unique<RoutingPage> (*this));
    pages_.push_back (std::make_unique<KeyboardPage> (*this));
    pages_.push_back (std::make_unique<ImportExportPage> (actions_));
    for (auto& p : pages_)
        addChildComponent (*p);

    tabList_.onSelect = [this] (int row) { selectTab (row); };
    addAndMakeVisible (tabList_);

    deleteButton_.setEnabled (static_cast<bool> (actions_.deleteSet));
    deleteButton_.onClick = [this] { handleDeleteSetClick(); };
    cancelButton_.onClick = [this] {
        if (actions_.closeWindow)
            actions_.closeWindow();
    };
    saveButton_.onClick = [this] { saveEdits(); };
    form::configureValueLabel (hintLabel_, "Edits apply on Save");
    for (juce::Component* c : { (juce::Component*) &deleteButton_, (juce::Component*) &hintLabel_,
                                (juce::Component*) &cancelButton_, (juce::Component*) &saveButton_ })
        addAndMakeVisible (c);

    // Comes after the children are added, so the resulting resized call lays out all of them.
    setSize (720, 480);
    selectTab (0);
    refreshSaveButton();
}

SetSettingsView::~SetSettingsView()
{
    // The pages refer to the view; they go first.
    pages_.clear();
}

juce::Component* SetSettingsView::page (int index) const
{
    return index >= 0 && index < (int) pages_.size() ? pages_[(size_t) index].get() : nullptr;
}

// The casts in these three accessors are unchecked and hold only while the constructor keeps its
// page order.
SetSettingsView::GeneralPage& SetSettingsView::generalPage() const { return *static_cast<GeneralPage*> (pages_[0].get()); }
SetSettingsView::RoutingPage& SetSettingsView::routingPage() const { return *static_cast<RoutingPage*> (pages_[2].get()); }
SetSettingsView::KeyboardPage& SetSettingsView::keyboardPage() const { return *static_cast<KeyboardPage*> (pages_[3].get()); }

// Shows one page and hides the rest; an index out of range changes nothing.
void SetSettingsView::selectTab (int index)
{
    if (index < 0 || index >= (int) pages_.size())
        return;
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible ((int) i == index);
    currentTab_ = index;
    tabList_.setSelectedIndex (index);
    tabList_.repaint();
}

bool SetSettingsView::isNameChanged() const
{
    // An empty name never counts as a change, so it cannot be saved. Save stays enabled if
    // something else is pending, and the old name is then kept.
    return name_ != appliedName_ && name_.isNotEmpty() && actions_.renameSet;
}

// Needs an edit, an action to save it and a Set id. The values are compared as well, so learning a
// key and then restoring the old one leaves nothing to save.
bool SetSettingsView::isTriggerChanged() const
{
    return triggerChanged_ && actions_.saveTrigger && trigger_.setId.isNotEmpty()
           && (trigger_.key != appliedTrigger_.key || trigger_.note != appliedTrigger_.note
               || trigger_.channel != appliedTrigger_.channel);
}

// Covers everything but the trigger. Routing must differ from the applied value, while for the cue
// pad defaults the flag alone is enough, even if the value was changed back.
bool SetSettingsView::hasPendingSetEdits() const
{
    const bool routingPending = routingChanged_ && actions_.saveOutputRoutingDefaults && ! (routing_ == appliedRouting_);
    return (bankDeletesChanged_ && ! pendingBankDeletes_.empty() && actions_.deleteBanks) || isNameChanged()
           || (cartDefaultsChanged_ && actions_.saveCartDefaults) || routingPending;
}

void SetSettingsView::refreshSaveButton()
{
    saveButton_.setEnabled (isTriggerChanged() || hasPendingSetEdits());
}

// The trigger goes first and has its own veto: if saveTrigger returns false, nothing else is
// applied and the window stays open with all edits staged.
void SetSettingsView::saveEdits()
{
    if (isTriggerChanged())
    {
        if (! actions_.saveTrigger (trigger_))
            return;
        appliedTrigger_ = trigger_;
        triggerChanged_ = false;
    }

    // canSave is asked only when there are edits besides the trigger. If it refuses, those edits
    // stay staged and the window stays open, but a trigger saved just above remains saved.
    if (hasPendingSetEdits() && actions_.canSave && ! actions_.canSave())
    {
        refreshSaveButton();
        return;
    }

    if (bankDeletesChanged_ && ! pendingBankDeletes_.empty() && actions_.deleteBanks)
    {
        // The set yields each id once, in ascending order.
        actions_.deleteBanks (std::vector<int> (pendingBankDeletes_.begin(), pendingBankDeletes_.end()));
        pendingBankDeletes_.clear();
        bankDeletesChanged_ = false;
    }
    if (isNameChanged())
    {
        actions_.renameSet (name_);
        appliedName_ = name_;
    }
    if (cartDefaultsChanged_ && actions_.saveCartDefaults)
    {
        actions_.saveCartDefaults (cartDefaults_);
        appliedCartDefaults_ = cartDefaults_;
        cartDefaultsChanged_ = false;
    }
    if (routingChanged_ && actions_.saveOutputRoutingDefaults && ! (routing_ == appliedRouting_))
    {
        actions_.saveOutputRoutingDefaults (routing_);
        appliedRouting_ = routing_;
        routingChanged_ = false;
    }

    // The actions may close the window; keep copies of what is still to run.
    auto saveNow = actions_.saveSetNow;
    auto close = actions_.closeWindow;
    if (saveNow)
        saveNow();
    if (close)
        close();
}

// Closes the window first and deletes from a later message, once this click has returned. The
// lambda holds its own copy of the action, as the view may be gone by then.
void SetSettingsView::handleDeleteSetClick()
{
    if (! actions_.deleteSet)
        return;
    auto deleteSet = actions_.deleteSet;
    if (actions_.closeWindow)
        actions_.closeWindow();
    juce::MessageManager::callAsync ([deleteSet] { deleteSet(); });
}

void SetSettingsView::paint (juce::Graphics& g)
{
    paintSettingsFrame (g, getWidth(), getHeight());
}

void SetSettingsView::resized()
{
    auto area = getLocalBounds();
    // The footer strip of 52 pixels holds a row of 32 with 10 above and 10 below.
    auto footer = area.removeFromBottom (52).withTrimmedTop (10).withHeight (32).reduced (16, 0);
    deleteButton_.setBounds (footer.removeFromLeft (std::min (140, footer.getWidth())));
    saveButton_.setBounds (footer.removeFromRight (std::min (96, footer.getWidth())));
    footer.removeFromRight (8);
    cancelButton_.setBounds (footer.removeFromRight (std::min (96, footer.getWidth())));
    const int usable = getWidth() - 32;
    // The 220 reserves room for Cancel and Save, 96 + 8 + 96 = 200, plus a gap of 20. At a width
    // of 720 the hint starts at 172 and is 688 - 140 - 16 - 220 = 312 wide, ending at 484, with
    // Cancel at 504.
    hintLabel_.setBounds (deleteButton_.getRight() + 16, deleteButton_.getY(), std::max (0, usable - deleteButton_.getWidth() - 16 - 220), 32);

    tabList_.setBounds (area.removeFromLeft (std::min (170, area.getWidth())));
    area.removeFromLeft (1);
    for (auto& p : pages_)
        p->setBounds (area);
}
} // namespace plinova
