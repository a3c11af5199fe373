/*
 * Lets the user switch positional hotkeys on or off, pick a layout and edit a custom one cell by
 * cell. The page keeps the custom keys in customKeys_ whatever preset is shown, and reports
 * changes through three callbacks that may be unset. A combo choice runs through presetChosen(),
 * and on to selectCustomLayout() for the custom entry; a cell edit runs from the preview to
 * cellEdited(), which updates the keys, gives the preview the new layout and sends out the text.
 * The constructor sets its controls without notification, so opening the page reports nothing.
 */
#include "settings/HotkeyPage.h"

#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"

#include <cmath>
#include <string_view>

namespace plinova
{
namespace
{
juce::String utf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

juce::String HotkeyPage::customHintText()
{
    return utf8 ("Custom layout \xe2\x80\x94 click a cell, then press the key that should fire that pad. Right-click "
                 "(or Backspace/Delete/Space) clears a cell, Esc cancels. Triggers stay bank-bounded.");
}

juce::String HotkeyPage::positionalHintText()
{
    return utf8 ("Positional triggers stay bank-bounded \xe2\x80\x94 the same keys always fire the focused Bank's pads. "
                 "Pick the layout that matches your physical keyboard so the keys land on the right slots. The overlay "
                 "never writes a cart's own hotkey label.");
}

HotkeyPage::HotkeyPage (HotkeyMode mode, const juce::String& presetId, const juce::String& customLayoutText,
                        std::function<void (HotkeyMode)> onModeChanged, std::function<void (const juce::String&)> onPresetChanged,
                        std::function<void (const juce::String&)> onCustomLayoutChanged)
    : onModeChanged_ (std::move (onModeChanged)),
      onPresetChanged_ (std::move (onPresetChanged)),
      onCustomLayoutChanged_ (std::move (onCustomLayoutChanged))
{
    preview_.setLayout (findHotkeyPreset ("qwerty"));
    // Parsed even when a preset is active, so that a later switch to Custom shows these keys.
    customKeys_ = makeCustomHotkeyLayout (customLayoutText).keys;

    title_.setText ("Keyboard Triggers", juce::dontSendNotification);
    form::configurePageTitle (title_);
    addAndMakeVisible (title_);

    offToggle_.setButtonText (utf8 ("Off \xe2\x80\x94 carts trigger only on their own assigned hotkey label"));
    positionalToggle_.setButtonText (
        utf8 ("Positional \xe2\x80\x94 the layout below triggers pads by location in the focused Bank"));
    for (auto* toggle : { &offToggle_, &positionalToggle_ })
    {
        toggle->setRadioGroupId (1);
        form::markFormControl (*toggle);
        addAndMakeVisible (*toggle);
    }
    offToggle_.setToggleState (mode == HotkeyMode::Off, juce::dontSendNotification);
    positionalToggle_.setToggleState (mode == HotkeyMode::Positional, juce::dontSendNotification);
    // A radio group can also fire onClick on the button it turns off, so each handler goes on only
    // if its own button is now on; one click thus reports one mode.
    offToggle_.onClick = [this] {
        if (! offToggle_.getToggleState())
            return;
        refreshPreviewActive();
        if (onModeChanged_)
            onModeChanged_ (HotkeyMode::Off);
    };
    positionalToggle_.onClick = [this] {
        if (! positionalToggle_.getToggleState())
            return;
        refreshPreviewActive();
        if (onModeChanged_)
            onModeChanged_ (HotkeyMode::Positional);
    };

    sectionTitle_.setText ("Keyboard layout", juce::dontSendNotification);
    form::configureSectionTitle (sectionTitle_);
    addAndMakeVisible (sectionTitle_);

    form::configureComboBox (layoutCombo_);
    const auto& presets = hotkeyPresets();
    // An unknown preset id keeps item 1, the same preset that findHotkeyPreset() falls back to, so
    // combo and preview agree.
    int selectedId = 1;
    for (int i = 0; i < (int) presets.size(); ++i)
    {
        layoutCombo_.addItem (presets[(size_t) i].displayName, i + 1);
        if (presets[(size_t) i].id == presetId)
            selectedId = i + 1;
    }
    // Item ids start at 1 because 0 means no selection in a ComboBox; with three presets, Custom
    // is 4. presetChosen() relies on the same numbering.
    const int customId = (int) presets.size() + 1;
    layoutCombo_.addItem ("Custom (editable)", customId);
    if (presetId == "custom")
        selectedId = customId;
    layoutCombo_.setSelectedId (selectedId, juce::dontSendNotification);
    layoutCombo_.onChange = [this] { presetChosen(); };
    addAndMakeVisible (layoutCombo_);

    preview_.onCellEdited = [this] (int position, int keyCode) { cellEdited (position, keyCode); };
    addAndMakeVisible (preview_);

    form::configureDescription (hint_);
    addAndMakeVisible (hint_);

    if (presetId == "custom")
    {
        HotkeyLayout custom = makeCustomHotkeyLayout ({});
        custom.keys = customKeys_;
        preview_.setLayout (custom);
        // The edit state goes with Custom alone: selectCustomLayout() sets it in the same way and
        // presetChosen() undoes it.
        preview_.editable = true;
        preview_.setWantsKeyboardFocus (true);
        preview_.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        hint_.setText (customHintText(), juce::dontSendNotification);
    }
    else
    {
        preview_.setLayout (findHotkeyPreset (presetId));
        hint_.setText (positionalHintText(), juce::dontSendNotification);
    }
    resized();
    refreshPreviewActive();
}

juce::String HotkeyPage::serialiseCustomLayout() const
{
    // One character per position, with a space for an empty one, so later keys keep their place:
    // q, empty, e starts the text as "q e", which makeCustomHotkeyLayout() reads back into
    // positions 0 and 2.
    juce::String text;
    for (const auto key : customKeys_)
        text += key == 0 ? juce::String (" ") : juce::String::charToString (key);
    return text;
}

void HotkeyPage::refreshPreviewActive()
{
    const bool active = positionalToggle_.getToggleState();
    if (preview_.active != active)
    {
        preview_.active = active;
        preview_.repaint();
    }
}

void HotkeyPage::selectCustomLayout()
{
    // Choosing a preset leaves customKeys_ alone, so edits made before such a switch come back
    // here.
    preview_.setLayout (makeCustomHotkeyLayout (serialiseCustomLayout()));
    if (! preview_.editable)
    {
        preview_.editable = true;
        preview_.setWantsKeyboardFocus (true);
        preview_.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        preview_.repaint();
    }
    if (onPresetChanged_)
        onPresetChanged_ ("custom");
    hint_.setText (customHintText(), juce::dontSendNotification);
    // The new hint may wrap to another number of lines, and the room left for the preview depends
    // on that.
    resized();
}

void HotkeyPage::presetChosen()
{
    const auto& presets = hotkeyPresets();
    const int id = layoutCombo_.getSelectedId();
    if (id == (int) presets.size() + 1)
    {
        selectCustomLayout();
        return;
    }
    // Id 0, no selection, ends here, which also keeps the index id - 1 in range.
    if (id < 1 || id > (int) presets.size())
        return;
    if (preview_.editable)
    {
        preview_.editable = false;
        preview_.setWantsKeyboardFocus (false);
        preview_.setMouseCursor (juce::MouseCursor::NormalCursor);
        preview_.selectedCell = -1;
        preview_.repaint();
    }
    const auto& preset = presets[(size_t) (id - 1)];
    preview_.setLayout (preset);
    if (onPresetChanged_)
        onPresetChanged_ (preset.id);
    hint_.setText (positionalHintText(), juce::dontSendNotification);
    resized();
}

void HotkeyPage::cellEdited (int position, int keyCode)
{
    if (position < 0 || position >= 24)
        return;
    // A code of 0 or a space clears the cell in the preview, as both are written as a space and
    // read back as 0. The key is stored as given; lower-casing comes when the text is parsed.
    customKeys_[(size_t) position] = (juce::juce_wchar) keyCode;
    const auto text = serialiseCustomLayout();
    preview_.setLayout (makeCustomHotkeyLayout (text));
    if (onCustomLayoutChanged_)
        onCustomLayoutChanged_ (text);
}

void HotkeyPage::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
}

void HotkeyPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    area.removeFromTop (14);
    offToggle_.setBounds (area.removeFromTop (28));
    positionalToggle_.setBounds (area.removeFromTop (28));
    area.removeFromTop (14);
    sectionTitle_.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);
    layoutCombo_.setBounds (area.removeFromTop (30).withWidth (juce::jmin (260, area.getWidth())));
    area.removeFromTop (14);

    // The hint is measured before the preview is placed, since it takes its height from the bottom
    // and the preview gets what is left, up to 256 pixels. The width is kept at 1 or more for a
    // page that has no size yet, as can happen in the constructor's call.
    const int hintWidth = juce::jmax (1, area.getWidth());
    juce::AttributedString text;
    text.append (hint_.getText(), hint_.getFont());
    juce::TextLayout layout;
    layout.createLayout (text, (float) hintWidth);
    const int hintHeight = (int) std::ceil (layout.getHeight()) + 4;
    hint_.setBounds (area.removeFromBottom (hintHeight));
    area.removeFromBottom (8);
    preview_.setBounds (area.withHeight (juce::jmin (256, area.getHeight())));
}
} // namespace plinova
