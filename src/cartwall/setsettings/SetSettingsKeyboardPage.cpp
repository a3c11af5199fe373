/*
 * Lets the user stage a key and a MIDI note with channel that load this Set. The page edits its
 * own copies of the three values, and commitTrigger copies them into the view, where they wait for
 * Save. Each input has a learn mode, and starting one ends the other. After a change the refresh
 * methods redraw the tile, look up a conflict warning and lay the page out again.
 */
#include "cartwall/setsettings/SetSettingsView.h"

#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/NoteCaptureToggle.h"
#include "cartwall/setsettings/SettingsPageParts.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
const juce::Colour setTriggerWarningAmber (0xFFD4A64A);

} // namespace

// Whether the Set has an id is read once here. With an id the tiles, hints and channel box show;
// without one only the notice does, because a trigger cannot be saved for a Set that has no id.
SetSettingsView::KeyboardPage::KeyboardPage (SetSettingsView& view)
    : view_ (view), key_ (view.trigger_.key), note_ (view.trigger_.note), channel_ (view.trigger_.channel),
      hasSetId_ (view.trigger_.setId.isNotEmpty())
{
    // Without this, grabKeyboardFocus in the key learn mode could not bring key presses to
    // keyPressed.
    setWantsKeyboardFocus (true);
    addStyledLabel (*this, title_, "Set Trigger", form::configurePageTitle, false);
    addStyledLabel (*this, description_,
                     juce::CharPointer_UTF8 ("Load this Set from anywhere in Plinova \xe2\x80\x94 a key and/or MIDI note that "
                                             "switches to this Set. Global (works from any Set); honors the unsaved-changes "
                                             "prompt; ignored while this Set is already active."),
                     form::configureDescription);
    addStyledLabel (*this, keySection_, "SELECT KEY", form::configureSectionTitle, false);
    addStyledLabel (*this, keyHint_,
                     juce::CharPointer_UTF8 ("Learn, then press any key \xe2\x80\x94 a single key or Ctrl / Shift / Alt + key. "
                                             "Esc cancels, Delete clears."),
                     form::configureDescription, false);
    addStyledLabel (*this, keyWarning_, {}, form::configureDescription, false);
    addStyledLabel (*this, midiSection_, "SELECT VIA MIDI", form::configureSectionTitle, false);
    addStyledLabel (*this, channelSection_, "MIDI CHANNEL", form::configureSectionTitle, false);
    addStyledLabel (*this, midiHint_,
                     juce::CharPointer_UTF8 ("Learn, then send a note/pad from a controller \xe2\x80\x94 or set the channel manually."),
                     form::configureDescription, false);
    addStyledLabel (*this, midiWarning_, {}, form::configureDescription, false);
    addStyledLabel (*this, notice_, "Save the Set to assign a trigger.", form::configureDescription, false);
    for (auto* warning : { &keyWarning_, &midiWarning_ })
        warning->setColour (juce::Label::textColourId, setTriggerWarningAmber);

    // A combo box reserves id 0 for "nothing selected", so ids are the channel plus one: omni (0)
    // is id 1 and channel 16 is id 17.
    channelBox_.addItem ("Any (omni)", 1);
    for (int ch = 1; ch <= 16; ++ch)
        channelBox_.addItem ("Ch " + juce::String (ch), ch + 1);
    form::configureComboBox (channelBox_);
    channelBox_.setSelectedId (channel_ + 1, juce::dontSendNotification);
    addChildComponent (channelBox_);
    addChildComponent (keyTile_);
    addChildComponent (midiTile_);

    title_.setVisible (true);
    description_.setVisible (true);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &keySection_, &keyTile_, &keyHint_, &keyWarning_, &midiSection_,
                                                                         &midiTile_, &channelSection_, &channelBox_, &midiHint_,
                                                                         &midiWarning_ })
        c->setVisible (hasSetId_);
    notice_.setVisible (! hasSetId_);

    // A second click on Learn while listening cancels and leaves key_ as it was.
    keyTile_.onLearn = [this] {
        if (listeningKey_)
            listeningKey_ = false;
        else
        {
            // MIDI learning is switched off before the key mode starts, so the two tiles never
            // listen together.
            if (listeningMidi_)
                toggleMidiLearn();
            listeningKey_ = true;
            // Key presses arrive only while the page has focus; focusLost ends the mode again.
            grabKeyboardFocus();
        }
        refreshKeyTile();
    };
    keyTile_.onClear = [this] {
        key_.clear();
        listeningKey_ = false;
        commitTrigger();
        refreshKeyTile();
    };
    midiTile_.onLearn = [this] { toggleMidiLearn(); };
    // Clearing drops the note but keeps the channel, so a note learned or set later starts from
    // the same channel box.
    midiTile_.onClear = [this] {
        note_ = -1;
        if (listeningMidi_)
        {
            // A capture still running would otherwise deliver a note after the clear and undo it.
            listeningMidi_ = false;
            if (view_.actions().noteBind.cancelCapture)
                view_.actions().noteBind.cancelCapture();
        }
        commitTrigger();
        refreshMidiTile();
    };
    channelBox_.onChange = [this] {
        const int id = channelBox_.getSelectedId();
        // Undoes the offset of the item ids: id 1, or 0 for no selection, gives omni, and id 11
        // gives channel 10.
        channel_ = id <= 1 ? 0 : id - 1;
        commitTrigger();
        refreshMidiTile();
    };

    refreshKeyTile();
    refreshMidiTile();
}

// The running capture holds callbacks that point at this page, so it has to be cancelled before
// the page goes.
SetSettingsView::KeyboardPage::~KeyboardPage()
{
    if (listeningMidi_ && view_.actions().noteBind.cancelCapture)
        view_.actions().noteBind.cancelCapture();
}

// Stages all three values at once and leaves the trigger's setId alone. The flag is set even if
// nothing differs; isTriggerChanged compares with the applied trigger, so going back to the old
// values disables Save again.
void SetSettingsView::KeyboardPage::commitTrigger()
{
    view_.trigger_.key = key_;
    view_.trigger_.note = note_;
    view_.trigger_.channel = channel_;
    view_.triggerChanged_ = true;
    view_.refreshSaveButton();
}

void SetSettingsView::KeyboardPage::refreshKeyTile()
{
    keyTile_.setLearnCaption (listeningKey_ ? "Listening..." : "Learn");
    // Listening takes precedence over a stored key, so the old key is hidden until the mode ends.
    if (listeningKey_)
        keyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\xa6"), "press a key", true);
    else if (key_.isNotEmpty())
    {
        const auto [value, caption] = splitNumpadKeyName (key_);
        keyTile_.setDisplay (value, caption, false);
    }
    else
        keyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\x94"), "not set", true);

    juce::String warning;
    // While listening, key_ still holds the previous key, and a warning about it would mislead.
    if (! listeningKey_ && key_.isNotEmpty() && view_.actions().keyConflictText)
    {
        const auto text = view_.actions().keyConflictText (key_);
        if (text.isNotEmpty())
            warning = juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\xa0  ")) + text;
    }
    keyWarning_.setText (warning, juce::dontSendNotification);
    // The warning's wrapped height depends on its text, so new text needs a new layout.
    resized();
}

void SetSettingsView::KeyboardPage::refreshMidiTile()
{
    showMidiTrigger (midiTile_, listeningMidi_, note_, channel_);

    juce::String warning;
    // Note 0 is a valid MIDI note, hence the test against zero; -1 means no note. As with the key,
    // there is no warning while listening.
    if (! listeningMidi_ && note_ >= 0 && view_.actions().noteBind.describeNoteUse)
    {
        const auto owner = view_.actions().noteBind.describeNoteUse (note_, channel_, 0);
        if (owner.isNotEmpty())
            warning = juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\xa0  Also used by ")) + owner + " (same note + channel).";
    }
    midiWarning_.setText (warning, juce::dontSendNotification);
    resized();
}

// Hands the capture helper three callbacks: one ends key learning, one redraws the tile, and one
// takes the captured note and channel.
void SetSettingsView::KeyboardPage::toggleMidiLearn()
{
    toggleNoteCapture (
        view_.actions().noteBind, *this, listeningMidi_,
        [this] {
            if (listeningKey_)
                endKeyListening();
        },
        [this] { refreshMidiTile(); },
        [this] (int note, int channel) {
            note_ = note;
            channel_ = channel;
            // Selected without notification, because onChange would commit the trigger a second
            // time. A note captured on channel 10 selects id 11.
            channelBox_.setSelectedId (channel + 1, juce::dontSendNotification);
            // Cleared before the refresh, which would otherwise still draw the listening state and
            // skip the conflict warning.
            listeningMidi_ = false;
            commitTrigger();
            refreshMidiTile();
        });
}

// Leaves key_ untouched, so Escape or a loss of focus falls back to the earlier key.
void SetSettingsView::KeyboardPage::endKeyListening()
{
    listeningKey_ = false;
    refreshKeyTile();
}

bool SetSettingsView::KeyboardPage::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets the key travel on to the parent components when no learning is under
    // way.
    if (! listeningKey_)
        return false;
    const int code = key.getKeyCode();
    // Backspace and Delete clear the trigger key and therefore can never be learned as one.
    if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey)
    {
        key_.clear();
        listeningKey_ = false;
        commitTrigger();
        refreshKeyTile();
    }
    else if (code == juce::KeyPress::escapeKey)
        endKeyListening();
    else if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey)
    {
    }
    else
    {
        const auto description = key.getTextDescription();
        const auto& reserved = view_.actions().noteBind.isReservedKey;
        if (reserved && reserved (description))
        {
            // A reserved key is refused but listeningKey_ stays true, so the next press is tried
            // as well. The tile is set directly because refreshKeyTile would replace the message
            // with the plain listening prompt.
            keyTile_.setLearnCaption ("Listening...");
            keyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x9a\xa0"), "reserved key", true);
        }
        else
        {
            key_ = description;
            listeningKey_ = false;
            commitTrigger();
            refreshKeyTile();
        }
    }
    // Every key is consumed while listening, including refused ones.
    return true;
}

void SetSettingsView::KeyboardPage::focusLost (FocusChangeType)
{
    if (listeningKey_)
        endKeyListening();
}

void SetSettingsView::KeyboardPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    const int lineHeight = juce::roundToInt (uiFont (16.0f).getHeight() * 0.35f);
    description_.setBounds (area.removeFromTop (wrappedLabelHeight (description_, area.getWidth()) + lineHeight));
    area.removeFromTop (28);
    // Without a Set id the notice takes the place of both columns.
    if (! hasSetId_)
    {
        notice_.setBounds (area.removeFromTop (wrappedLabelHeight (notice_, area.getWidth()) + lineHeight));
        return;
    }
    // Splits the width into two columns with a gap of 28. For 517 pixels each column gets (517 -
    // 28) / 2 = 244. In a narrow page the left column keeps 170 and the right one shrinks: at 300
    // it gets 300 - 170 - 28 = 102.
    const int leftWidth = std::min (area.getWidth(), std::max (170, (area.getWidth() - 28) / 2));
    auto left = area.removeFromLeft (leftWidth);
    area.removeFromLeft (28);
    auto right = area.withWidth (std::max (0, std::min (area.getWidth(), leftWidth)));

    keySection_.setBounds (left.removeFromTop (16));
    left.removeFromTop (6);
    keyTile_.setBounds (left.removeFromTop (76).withWidth (std::min (160, left.getWidth())));
    left.removeFromTop (10);
    for (auto* label : { &keyHint_, &keyWarning_ })
    {
        label->setBounds (left.removeFromTop (wrappedLabelHeight (*label, left.getWidth())));
        left.removeFromTop (14);
    }

    midiSection_.setBounds (right.removeFromTop (16));
    right.removeFromTop (6);
    midiTile_.setBounds (right.removeFromTop (76).withWidth (std::min (160, right.getWidth())));
    right.removeFromTop (10);
    auto channelRow = right.removeFromTop (26);
    channelSection_.setBounds (channelRow.removeFromLeft (std::min (92, channelRow.getWidth())));
    channelRow.removeFromLeft (6);
    channelBox_.setBounds (channelRow.removeFromLeft (std::min (120, std::max (0, channelRow.getWidth()))));
    right.removeFromTop (10);
    for (auto* label : { &midiHint_, &midiWarning_ })
    {
        label->setBounds (right.removeFromTop (wrappedLabelHeight (*label, right.getWidth())));
        right.removeFromTop (14);
    }
}
} // namespace plinova
