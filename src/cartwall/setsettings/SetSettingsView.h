/*
 * Declares the settings view and four of its pages as nested classes. The General, Audio and
 * Triggers pages keep a reference to the view and write straight into its public staged members,
 * then call refreshSaveButton. The view owns the pages and turns the staged members into Actions
 * calls on Save. Everything outside the window is reached through Actions, whose members are
 * tested before they are called.
 */
#pragma once

#include "cartwall/midi/BindingAccess.h"
#include "cartwall/midi/MidiBindings.h"
#include "cartwall/midi/TriggerTile.h"
#include "cartwall/setsettings/SettingsTabList.h"
#include "model/CartPlaySettings.h"
#include "ui/FooterButton.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace plinova
{
// A forward declaration is enough for the unique_ptr in RoutingPage, as long as that class's
// destructor is defined where the full type is known.
class OutputRoutingSelector;

// The content of the Set settings window: name, cue pad defaults, default
// routing and Set trigger of one Set, with its Bank deletions and Set
// actions. Edits are staged in the view and applied through the Actions on
// Save; the view itself writes nothing.
class SetSettingsView : public juce::Component
{
public:
    // One line of the Bank list. bankId identifies the Bank in a staged deletion, and active draws
    // the name in bold and in the accent colour.
    struct BankRow
    {
        int position = 0;
        int bankId = -1;
        juce::String name;
        bool active = false;
    };

    // What the window may do; an empty member is an action that is not available.
    struct Actions
    {
        // Asked before any edit other than the trigger is applied. False stops the save; an empty
        // member counts as permission.
        std::function<bool()> canSave;
        // Receives a trimmed name that is not empty and differs from the applied one.
        std::function<void (const juce::String&)> renameSet;
        std::function<void (SetCartDefaults)> saveCartDefaults;
        std::function<void (SetOutputRoutingDefaults)> saveOutputRoutingDefaults;
        std::function<void (SetKeyboardOverride)> saveKeyboardOverride;
        // Returning false stops the whole save and keeps the window open.
        std::function<bool (SetTriggerBinding)> saveTrigger;
        NoteBindAccess noteBind;
        // Returns the warning for a key, or an empty string if there is no conflict.
        std::function<juce::String (const juce::String& keyText)> keyConflictText;
        // Runs after the edits have been handed over and before closeWindow, also when only the
        // trigger has changed.
        std::function<void()> saveSetNow;
        std::function<void()> duplicateSet;
        std::function<void()> importPackage;
        std::function<void()> exportPackage;
        std::function<void (std::vector<int>)> deleteBanks;
        // Called from a later message after closeWindow, so it must not depend on the view still
        // existing.
        std::function<void()> deleteSet;
        std::function<void()> closeWindow;
        // Called on each rebuild of the list. It may still return Banks staged for deletion; the
        // list filters them out.
        std::function<std::vector<BankRow>()> bankRows;
    };

    using TabList = SettingsTabList;
    class GeneralPage;
    class RoutingPage;
    class KeyboardPage;
    class ImportExportPage;

    SetSettingsView (juce::String name, SetCartDefaults cartDefaults, SetOutputRoutingDefaults routing, Actions actions,
                     juce::String deviceName, juce::String phoneDeviceName, SetKeyboardOverride keyboardOverride,
                     SetTriggerBinding trigger);
    ~SetSettingsView() override;

    void selectTab (int index);
    // Has to follow every write to the staged members below, since nothing watches them.
    void refreshSaveButton();
    void saveEdits();
    void handleDeleteSetClick();

    bool isNameChanged() const;
    bool isTriggerChanged() const;

    int currentTab() const noexcept { return currentTab_; }
    juce::Component* page (int index) const;
    FooterButton& saveButton() noexcept { return saveButton_; }
    FooterButton& cancelButton() noexcept { return cancelButton_; }
    FooterButton& deleteButton() noexcept { return deleteButton_; }
    TabList& tabList() noexcept { return tabList_; }
    GeneralPage& generalPage() const;
    RoutingPage& routingPage() const;
    KeyboardPage& keyboardPage() const;
    const Actions& actions() const noexcept { return actions_; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // Staged and applied values (the pages write the edited copies).
    juce::String appliedName_, name_;
    SetCartDefaults appliedCartDefaults_, cartDefaults_;
    // Set by an edit and cleared by Save; on its own it makes the defaults pending.
    bool cartDefaultsChanged_ = false;
    SetOutputRoutingDefaults appliedRouting_, routing_;
    // Counts only together with a real difference between routing_ and appliedRouting_.
    bool routingChanged_ = false;
    SetKeyboardOverride appliedKeyboardOverride_, keyboardOverride_;
    // Both carry the Set's id in setId; if it is empty, no trigger can be assigned.
    SetTriggerBinding appliedTrigger_, trigger_;
    bool triggerChanged_ = false;
    juce::String deviceName_, phoneDeviceName_;
    // Ids of the Banks to delete on Save. They are hidden from the list at once, and Cancel simply
    // discards them.
    std::set<int> pendingBankDeletes_;
    bool bankDeletesChanged_ = false;

private:
    bool hasPendingSetEdits() const;

    Actions actions_;
    // Must stay declared before tabList_, which is constructed from it.
    juce::StringArray tabNames_;
    // In tab order. The pages refer back to this view, so the destructor clears them before the
    // other members go.
    std::vector<std::unique_ptr<juce::Component>> pages_;
    int currentTab_ = 0;
    TabList tabList_;
    FooterButton deleteButton_ { "Delete Set", FooterButton::secondary };
    FooterButton cancelButton_ { "Cancel", FooterButton::cancel };
    FooterButton saveButton_ { "Save", FooterButton::primary };
    juce::Label hintLabel_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetSettingsView)
};

// "General": the Set's name, its Banks (with staged deletions) and the Set actions.
class SetSettingsView::GeneralPage : public juce::Component
{
public:
    // Draws the rows itself and uses child components only for the delete buttons. It sits in the
    // page's viewport, and the page sets its size.
    class BanksListView : public juce::Component
    {
    public:
        // Shared by painting, button layout and the page's sizing, so rows and buttons stay
        // aligned if it changes.
        static constexpr int rowHeight = 28;
        static constexpr int deleteColumnWidth = 80;

        explicit BanksListView (SetSettingsView& view);
        void rebuildRows();
        int preferredHeight (int viewportHeight) const;
        bool hasDeleteColumn() const noexcept { return deleteColumn_; }
        const std::vector<BankRow>& rows() const noexcept { return rows_; }
        juce::TextButton* deleteButtonForRow (int row) const;
        // Called after a staged deletion has rebuilt the rows, not by rebuildRows itself.
        std::function<void()> onRowsChanged;

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        SetSettingsView& view_;
        std::vector<BankRow> rows_;
        // Either empty or exactly one button per row, in the same order.
        std::vector<std::unique_ptr<juce::TextButton>> buttons_;
        bool deleteColumn_ = false;
    };

    explicit GeneralPage (SetSettingsView& view);

    juce::TextEditor& nameEditor() noexcept { return nameEditor_; }
    BanksListView& banksList() noexcept { return banksList_; }
    FooterButton& duplicateButton() noexcept { return duplicateButton_; }
    FooterButton& importButton() noexcept { return importButton_; }
    FooterButton& exportButton() noexcept { return exportButton_; }

    void resized() override;

private:
    // To be called whenever the viewport's size or the number of rows changes.
    void sizeList();

    SetSettingsView& view_;
    juce::Label title_, nameSection_, banksSection_, actionsSection_;
    juce::TextEditor nameEditor_;
    juce::Viewport viewport_;
    BanksListView banksList_;
    FooterButton duplicateButton_ { "Duplicate Set...", FooterButton::secondary };
    FooterButton importButton_ { "Import Set / Package...", FooterButton::secondary };
    FooterButton exportButton_ { "Export Set / Package...", FooterButton::secondary };
};

// "Audio": the Set's default output routing.
class SetSettingsView::RoutingPage : public juce::Component
{
public:
    explicit RoutingPage (SetSettingsView& view);
    ~RoutingPage() override;

    // Shows the view's edited routing in the selector.
    void showRouting();
    // Never null: the constructor creates the selector and nothing replaces it.
    OutputRoutingSelector& selector() noexcept { return *selector_; }
    void resized() override;

private:
    SetSettingsView& view_;
    juce::Label title_, section_, setDefault_;
    std::unique_ptr<OutputRoutingSelector> selector_;
};

// "Triggers": the key chord and MIDI note that load this Set from anywhere.
class SetSettingsView::KeyboardPage : public juce::Component
{
public:
    explicit KeyboardPage (SetSettingsView& view);
    ~KeyboardPage() override;

    // The two refresh methods only show the current state; commitTrigger is what stages it. Both
    // also lay the page out again.
    void refreshKeyTile();
    void refreshMidiTile();
    void commitTrigger();
    void toggleMidiLearn();

    TriggerTile& keyTile() noexcept { return keyTile_; }
    TriggerTile& midiTile() noexcept { return midiTile_; }
    juce::ComboBox& channelBox() noexcept { return channelBox_; }
    const juce::Label& keyWarning() const noexcept { return keyWarning_; }
    const juce::Label& midiWarning() const noexcept { return midiWarning_; }
    const juce::Label& notice() const noexcept { return notice_; }
    bool isListeningKey() const noexcept { return listeningKey_; }
    bool isListeningMidi() const noexcept { return listeningMidi_; }

    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;

private:
    // Ends the mode without changing or staging the key.
    void endKeyListening();

    SetSettingsView& view_;
    // The text description of the key press, such as the one JUCE gives for a key with its
    // modifiers; empty means no key.
    juce::String key_;
    // -1 means no note; 0 is a real one.
    int note_ = -1;
    // 0 means any channel, 1 to 16 a specific one.
    int channel_ = 0;
    bool hasSetId_ = false;
    bool listeningKey_ = false;
    bool listeningMidi_ = false;
    juce::Label title_, description_, keySection_, keyHint_, keyWarning_, midiSection_, channelSection_, midiHint_,
        midiWarning_, notice_;
    TriggerTile keyTile_ { 76 };
    TriggerTile midiTile_ { 76 };
    juce::ComboBox channelBox_;
};

// "Import / Export": the Set package actions.
class SetSettingsView::ImportExportPage : public juce::Component
{
public:
    explicit ImportExportPage (const Actions& actions);
    FooterButton& importButton() noexcept { return importButton_; }
    FooterButton& exportButton() noexcept { return exportButton_; }
    void resized() override;

private:
    // The page's own copy, so unlike the other pages here it needs no reference to the view.
    Actions actions_;
    juce::Label title_, section_, description_;
    FooterButton importButton_ { "Import Set / Package...", FooterButton::secondary };
    FooterButton exportButton_ { "Export Set / Package...", FooterButton::secondary };
};
} // namespace plinova
