/*
 * Declares the Bank settings dialog and its nested page classes. The dialog owns the pages and
 * reaches them through typed pointers; each page keeps its own staged values, which Save reads
 * through getters such as rows(), result() and note(). Results leave through std::function
 * members, so the dialog never touches the Bank itself. The General and Import / Export pages are
 * instead given their own action callbacks when they are constructed.
 */
#pragma once

#include "cartwall/midi/BindingAccess.h"
#include "cartwall/midi/TriggerTile.h"
#include "cartwall/setsettings/CuePadDefaultsPage.h"
#include "cartwall/setsettings/SettingsTabList.h"
#include "model/Bank.h"
#include "ui/FooterButton.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace plinova
{
// A forward declaration is enough here, because RoutingPage holds the selector through a
// unique_ptr and returns it by reference.
class OutputRoutingSelector;

// The content of the Bank settings dialog: one Bank's colour, cue pad
// defaults, grid, routing, triggers and package actions. Edits are staged in
// the pages and applied through the callbacks on Save; the grid is previewed
// on the cart wall at once and reverted when the dialog closes unsaved.
class PanelSettingsDialog : public juce::Component
{
public:
    // One coloured slot for the Grid page's picture. The list is taken by value and moved into
    // that page, so later changes to the Bank do not reach it.
    struct GridPreviewCell
    {
        int32_t slot = 0;
        juce::uint32 colour = 0;
    };

    // Actions for the General page, which receives the whole struct; the dialog keeps no copy. The
    // first two take a mode and a colour as arguments, so the callee can work without Save having
    // stored them.
    struct ScaffoldActions
    {
        std::function<void (AutoColourMode, juce::uint32)> recolourAll;
        std::function<void (AutoColourMode, juce::uint32)> fillEmpty;
        std::function<void()> clearAll;
    };

    // Actions for the Import / Export page. Each may be empty, because the button handlers test
    // before calling.
    struct PackageActions
    {
        std::function<void()> importPackage;
        std::function<void()> exportBank;
        std::function<void()> exportCollection;
    };

    using TabList = SettingsTabList;
    // The pages are only declared here and defined below the dialog. That works because the dialog
    // holds pointers to them and its inline accessors merely bind references.
    class GeneralPage;
    class GridPage;
    class RoutingPage;
    class BankCuePadDefaultsPage;
    class BankTriggersPage;
    class ImportExportPage;

    // The parameters starting with "set" are the Set's values, which the Bank falls back on when
    // it inherits. Many neighbouring parameters are plain ints, such as rows and columns or note,
    // channel and key code, so the compiler will not catch two that are swapped.
    PanelSettingsDialog (int rows, int columns, int routingMode, int outputBus, bool cueToHeadphones, int setOutputBus,
                         bool setCueToHeadphones, AutoColourMode mode, juce::uint32 colour, BankCartSettings bankSettings,
                         SetCartDefaults setDefaults, std::function<void (int, int)> gridPreview,
                         std::function<void (int, int)> gridApply, std::function<void (int, int, bool)> routingApply,
                         std::function<void (AutoColourMode, juce::uint32)> colourApply,
                         std::function<void (BankCartSettings)> cuePadDefaultsApply, ScaffoldActions scaffold,
                         PackageActions packages, std::function<void()> deleteBank, std::function<void()> revertGridPreview,
                         std::function<void()> saved, std::vector<GridPreviewCell> cells, juce::String mainDeviceName,
                         juce::String phoneDeviceName, int bankPosition, int midiNote, int midiChannel, int keyCode,
                         std::function<void (int, int, int)> triggersApply, NoteBindAccess noteBind,
                         std::function<bool()> canEditCallback);
    ~PanelSettingsDialog() override;

    void selectTab (int index);
    void saveAndClose();
    void toggleDeleteStaged();

    // Tells Save from Cancel after closing, since both leave the modal state with 0. It stays
    // false when canEdit refused the save.
    bool isSaved() const noexcept { return saved_; }
    bool isDeleteStaged() const noexcept { return deleteStaged_; }
    int currentTab() const noexcept { return tabList_.selectedIndex(); }
    // Returns null for an index out of range. Indices follow the order of the tab names, and the
    // dialog keeps ownership.
    juce::Component* page (int index) const;
    // This reference and those of the other page accessors are valid until the dialog's destructor
    // clears pages_.
    GeneralPage& generalPage() const noexcept { return *general_; }
    GridPage& gridPage() const noexcept { return *grid_; }
    RoutingPage& routingPage() const noexcept { return *routing_; }
    BankCuePadDefaultsPage& cuePadsPage() const noexcept { return *cuePads_; }
    BankTriggersPage& triggersPage() const noexcept { return *triggers_; }
    FooterButton& saveButton() noexcept { return saveButton_; }
    FooterButton& cancelButton() noexcept { return cancelButton_; }
    FooterButton& deleteButton() noexcept { return deleteButton_; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // Called with rows and columns while the user is still editing, whereas onGridApply gets the
    // final pair on Save.
    std::function<void (int, int)> onGridPreview;
    std::function<void (int, int)> onGridApply;
    // Receives mode, bus and cue flag. Mode 1 is an override and 0 means inherit; bus is 1 for
    // phone and 0 otherwise. With mode 0 the other two carry the Set's values.
    std::function<void (int, int, bool)> onRoutingApply;
    std::function<void (AutoColourMode, juce::uint32)> onColourApply;
    std::function<void (BankCartSettings)> onCuePadDefaultsApply;
    // The argument order is note, channel, focus key.
    std::function<void (int, int, int)> onTriggersApply;
    std::function<void()> onDeleteBank;
    // Called from the destructor whenever the dialog was not saved, even if the grid was never
    // changed, so it must cope with having nothing to revert.
    std::function<void()> onRevertGridPreview;
    std::function<void()> onSaved;
    // Asked at the start of each Save; returning false stops it before anything is applied.
    std::function<bool()> canEdit;

private:
    // Must stay declared before tabList_, which is constructed from it: members are initialised in
    // declaration order.
    juce::StringArray tabNames_;
    // Owns the pages in tab order. The typed pointers below refer to the same objects and must not
    // be deleted.
    std::vector<std::unique_ptr<juce::Component>> pages_;
    TabList tabList_;
    FooterButton saveButton_ { "Save", FooterButton::primary };
    FooterButton cancelButton_ { "Cancel", FooterButton::cancel };
    FooterButton deleteButton_ { "Delete Bank", FooterButton::secondary };
    juce::Label hintLabel_;
    GeneralPage* general_ = nullptr;
    BankCuePadDefaultsPage* cuePads_ = nullptr;
    GridPage* grid_ = nullptr;
    RoutingPage* routing_ = nullptr;
    BankTriggersPage* triggers_ = nullptr;
    bool saved_ = false;
    // Decides on Save between deleting the Bank and applying the pages.
    bool deleteStaged_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelSettingsDialog)
};

// "General": auto-colour mode and colour, the scaffold buttons and a sample.
class PanelSettingsDialog::GeneralPage : public juce::Component
{
public:
    class AutoColourChoiceButton : public juce::ToggleButton
    {
    public:
        AutoColourChoiceButton (const juce::String& text, AutoColourMode value);
        AutoColourMode value() const noexcept { return value_; }
        void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;

    private:
        AutoColourMode value_;
    };

    class ShadeSwatchButton : public juce::Button
    {
    public:
        ShadeSwatchButton();
        // Read as a JUCE ARGB value, the default is an opaque mid grey: FF for alpha and 80 for
        // red, green and blue.
        juce::uint32 colour = 0xFF808080;
        void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;
    };

    class AutoColourPreview : public juce::Component
    {
    public:
        // Keeps a reference, not a copy, so the page must outlive the preview. As a member of that
        // page it is destroyed first.
        explicit AutoColourPreview (const GeneralPage& page) : page_ (page) {}
        // The colour of preview cell (row, column) under the page's mode and colour.
        juce::uint32 cellColour (int row, int column) const;
        void paint (juce::Graphics&) override;

    private:
        const GeneralPage& page_;
    };

    GeneralPage (AutoColourMode mode, juce::uint32 colour, ScaffoldActions actions);

    AutoColourMode mode() const noexcept { return mode_; }
    juce::uint32 colour() const noexcept { return colour_; }
    void setColour (juce::uint32 colour);
    void showShadeColourPicker();

    // The index is not checked and must be 0 to 3, one for each entry of choices_.
    AutoColourChoiceButton& choiceButton (int index) noexcept { return *choices_[(size_t) index]; }
    ShadeSwatchButton& swatch() noexcept { return swatch_; }
    AutoColourPreview& preview() noexcept { return preview_; }
    juce::TextButton& recolourButton() noexcept { return recolour_; }
    juce::TextButton& fillButton() noexcept { return fill_; }
    juce::TextButton& clearButton() noexcept { return clear_; }

    void resized() override;

private:
    AutoColourMode mode_;
    juce::uint32 colour_;
    ScaffoldActions actions_;
    juce::Label title_, section_, description_, scaffoldSection_;
    // Held by pointer because the button has no default constructor and JUCE components cannot be
    // copied or moved into place.
    std::array<std::unique_ptr<AutoColourChoiceButton>, 4> choices_;
    ShadeSwatchButton swatch_;
    FooterButton recolour_ { "Recolour all pads", FooterButton::secondary };
    FooterButton fill_ { "Fill empty pads", FooterButton::secondary };
    FooterButton clear_ { "Clear all pads", FooterButton::secondary };
    // Handing over *this during construction is fine here, since the preview's constructor just
    // binds the reference and reads nothing through it.
    AutoColourPreview preview_ { *this };
};

// "Grid": presets, the rows and columns steppers, the total and a picture.
class PanelSettingsDialog::GridPage : public juce::Component
{
public:
    class NumberStepper : public juce::Component
    {
    public:
        class StepButton : public juce::TextButton
        {
        public:
            using juce::TextButton::TextButton;
        };

        NumberStepper();
        void configure (int min, int max, int value);
        void setValue (int v, bool notify);
        int value() const noexcept { return value_; }
        StepButton& minusButton() noexcept { return minus_; }
        StepButton& plusButton() noexcept { return plus_; }
        const juce::Label& valueLabel() const noexcept { return label_; }
        std::function<void()> onChange;

        void enablementChanged() override;
        void resized() override;

    private:
        // Until configure is called the range is 1 to 16 and the value is 1.
        int minimum_ = 1, maximum_ = 16, value_ = 1;
        juce::Label label_;
        StepButton minus_ { "-" }, plus_ { "+" };
    };

    class GridPresetButton : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
        void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;
    };

    class LayoutPreviewComponent : public juce::Component
    {
    public:
        int rows = 1, columns = 1;
        std::vector<GridPreviewCell> cells;
        void paint (juce::Graphics&) override;
    };

    // Preset index for a stored grid: 0-3 the presets, 4 Custom.
    static int presetForGrid (int rows, int columns) noexcept;

    // The callback takes rows, then columns. The dialog passes one that forwards to onGridPreview.
    GridPage (int rows, int columns, std::vector<GridPreviewCell> cells, std::function<void (int, int)> changeCallback);

    // Rows and columns are read straight from the steppers, with no second copy to keep in step.
    // With the steppers at 4 and 8, Save calls onGridApply (4, 8).
    int rows() const noexcept { return rowsStepper_.value(); }
    int columns() const noexcept { return columnsStepper_.value(); }
    int selectedPreset() const noexcept { return selectedPreset_; }
    void choosePreset (int index);
    NumberStepper& rowsStepper() noexcept { return rowsStepper_; }
    NumberStepper& columnsStepper() noexcept { return columnsStepper_; }
    // Valid indices are 0 to 4: the four presets and Custom. There is no range check.
    GridPresetButton& presetButton (int index) noexcept { return *presets_[(size_t) index]; }
    const juce::Label& totalLabel() const noexcept { return total_; }
    const juce::Label& assignedLabel() const noexcept { return assigned_; }
    const LayoutPreviewComponent& layoutPreview() const noexcept { return preview_; }

    void resized() override;

private:
    void refreshTotals();
    void stepperChanged();

    std::vector<GridPreviewCell> cells_;
    std::function<void (int, int)> onChange_;
    // Starts as Custom, the index that stands for a grid matching no preset.
    int selectedPreset_ = 4;
    bool suppress_ = false;
    juce::Label title_, presetsSection_, presetsDescription_, sizeSection_, rowsCaption_, columnsCaption_, total_,
        sizeDescription_, previewSection_, assigned_;
    NumberStepper rowsStepper_, columnsStepper_;
    std::array<std::unique_ptr<GridPresetButton>, 5> presets_;
    LayoutPreviewComponent preview_;
};

// "Audio": the Bank's routing, inherited from the Set or overridden.
class PanelSettingsDialog::RoutingPage : public juce::Component
{
public:
    RoutingPage (int mode, int bus, bool cueToHeadphones, int setBus, bool setCueToHeadphones,
                 const juce::String& mainDeviceName, const juce::String& phoneDeviceName);
    // Defined in the .cpp, where OutputRoutingSelector is complete. A destructor generated here
    // could not delete the selector through its unique_ptr.
    ~RoutingPage() override;

    // (mode, bus, cue to headphones) as Save hands them over.
    std::array<int, 3> result() const;
    // The fields below are public, and changing them does not update the display by itself; call
    // this afterwards. It may also reset mode to 0 when the choice equals the Set's.
    void refresh();
    OutputRoutingSelector& selector() noexcept { return *selector_; }
    const juce::Label& statusLabel() const noexcept { return status_; }
    void resized() override;

    // 1 when the Bank overrides the Set's routing, 0 when it inherits. While it is 0, busIsPhone
    // and cueToHeadphones are ignored by refresh() and result().
    int mode = 0;
    bool busIsPhone = false;
    // The constructor and the selector callback keep this false while busIsPhone is true. Code
    // that sets the fields directly has to keep to the same rule.
    bool cueToHeadphones = false;
    bool setBusIsPhone = false;
    bool setCueToHeadphones = false;

private:
    juce::Label title_, section_, status_;
    std::unique_ptr<OutputRoutingSelector> selector_;
};

// "Cue Pads": the Bank's cue pad settings, resolved against the Set's defaults.
class PanelSettingsDialog::BankCuePadDefaultsPage : public CuePadChoiceCards
{
public:
    BankCuePadDefaultsPage (BankCartSettings bankSettings, SetCartDefaults setDefaults);

    void refreshCards();
    void refreshSummary();

    // The staged result, passed whole to onCuePadDefaultsApply on Save. Code that changes it
    // directly must call refreshCards and refreshSummary to update the display.
    BankCartSettings settings;

private:
    Values effective() const;
    // A copy taken at construction, so a change to the Set's defaults while the dialog is open
    // does not show here.
    SetCartDefaults setDefaults_;
};

// "Triggers": the Bank's focus key and MIDI note.
class PanelSettingsDialog::BankTriggersPage : public juce::Component
{
public:
    BankTriggersPage (int bankPosition, int note, int channel, int keyCode, NoteBindAccess access);
    ~BankTriggersPage() override;

    void refreshKeyTile();
    void refreshMidiTile();
    void toggleLearn();

    // Save reads this getter and the next two, so whatever the page holds at that moment is what
    // gets applied.
    int note() const noexcept { return note_; }
    int channel() const noexcept { return channel_; }
    int focusKey() const noexcept { return focusKey_; }
    bool isListeningKey() const noexcept { return listeningKey_; }
    bool isListeningMidi() const noexcept { return listeningMidi_; }
    TriggerTile& keyTile() noexcept { return keyTile_; }
    TriggerTile& midiTile() noexcept { return midiTile_; }
    juce::ComboBox& channelBox() noexcept { return channelBox_; }
    const juce::Label& defaultLine() const noexcept { return defaultLine_; }
    const juce::Label& keyWarning() const noexcept { return keyWarning_; }
    const juce::Label& midiWarning() const noexcept { return midiWarning_; }

    // Under JUCE's convention, returning true marks the key as used and stops it from being passed
    // on to parent components.
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;

private:
    int bankIndex_;
    int note_, channel_, focusKey_;
    NoteBindAccess access_;
    bool listeningMidi_ = false, listeningKey_ = false;
    juce::Label title_, keySection_, defaultLine_, keyWarning_, keyHelp_, midiSection_, channelSection_, midiWarning_, midiHelp_;
    TriggerTile keyTile_ { 76 };
    TriggerTile midiTile_ { 76 };
    juce::ComboBox channelBox_;
};

// "Import / Export": the Bank package actions, which act at once.
class PanelSettingsDialog::ImportExportPage : public juce::Component
{
public:
    explicit ImportExportPage (PackageActions actions);
    FooterButton& importButton() noexcept { return import_; }
    FooterButton& exportBankButton() noexcept { return exportBank_; }
    FooterButton& exportCollectionButton() noexcept { return exportCollection_; }
    void resized() override;

private:
    // The page's own copy of the actions, tested for empty on every click.
    PackageActions actions_;
    juce::Label title_, section_, description_;
    FooterButton import_ { "Import Bank Package...", FooterButton::secondary };
    FooterButton exportBank_ { "Export Bank Package...", FooterButton::secondary };
    FooterButton exportCollection_ { "Export Bank Collection...", FooterButton::secondary };
};

// The label of a Bank focus key: the framework's description of the bare key code.
juce::String bankFocusKeyLabel (int keyCode);
} // namespace plinova
