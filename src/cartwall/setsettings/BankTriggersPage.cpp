/*
 * Lets the user choose which key and which MIDI note bring a bank into focus. The page keeps the
 * bindings in its own members, where key 0 means the default for the bank's position, note -1
 * means none and channel 0 means any channel. Learning, clearing or picking a channel changes
 * those members and then calls refreshKeyTile or refreshMidiTile, which redraw the tile, ask the
 * access callbacks about clashes and lay the page out again. Key presses come through keyboard
 * focus, while notes come through toggleNoteCapture.
 */
#include "cartwall/setsettings/PanelSettingsDialog.h"

#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/NoteCaptureToggle.h"
#include "cartwall/setsettings/SettingsPageParts.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{

// F1 .. F12 for the first twelve positions, 0 after them.
int defaultFocusKeyCode (int position)
{
    // Relies on the function key codes being consecutive. Position 2 gives F3, while 12 and -1
    // give 0.
    return position >= 0 && position < 12 ? juce::KeyPress::F1Key + position : 0;
}
} // namespace

// The label is built from the bare key code, without modifiers, matching what keyPressed stores.
juce::String bankFocusKeyLabel (int keyCode)
{
    return juce::KeyPress (keyCode).getTextDescription();
}

PanelSettingsDialog::BankTriggersPage::BankTriggersPage (int bankPosition, int note, int channel, int keyCode, NoteBindAccess access)
    : bankIndex_ (bankPosition), note_ (note), channel_ (channel), focusKey_ (keyCode), access_ (std::move (access))
{
    // Without this grabKeyboardFocus would have no effect and keyPressed wouldn't receive the key
    // being learned.
    setWantsKeyboardFocus (true);
    addStyledLabel (*this, title_, "Triggers", form::configurePageTitle);
    addStyledLabel (*this, keySection_, "SELECT KEY", form::configureSectionTitle);
    addStyledLabel (*this, defaultLine_, {}, form::configureDescription);
    addStyledLabel (*this, keyHelp_,
                      juce::CharPointer_UTF8 ("Press this key to focus the Bank; its pads then trigger. F1-F12 map to Banks "
                                              "1-12 by default \xe2\x80\x94 Learn to override with any key."),
                      form::configureDescription);
    addStyledLabel (*this, midiSection_, "SELECT VIA MIDI", form::configureSectionTitle);
    addStyledLabel (*this, channelSection_, "MIDI CHANNEL", form::configureSectionTitle);
    addStyledLabel (*this, midiHelp_,
                      juce::CharPointer_UTF8 ("Focus this Bank from a MIDI controller (global \xe2\x80\x94 works from any Bank). "
                                              "Click Learn then press a pad/key, or set the channel manually."),
                      form::configureDescription);
    for (auto* warning : { &keyWarning_, &midiWarning_ })
    {
        warning->setFont (uiFont (16.0f));
        warning->setColour (juce::Label::textColourId, paletteColour (ThemeRole::accent));
        warning->setJustificationType (juce::Justification::topLeft);
        addAndMakeVisible (*warning);
    }
    // JUCE reserves item id 0 for no selection, so ids are the channel plus one: any channel is 1
    // and channel 10 is 11. The same offset is used wherever the box is set or read.
    channelBox_.addItem ("Any (omni)", 1);
    for (int ch = 1; ch <= 16; ++ch)
        channelBox_.addItem (juce::String (ch), ch + 1);
    form::configureComboBox (channelBox_);
    channelBox_.setSelectedId (channel_ + 1, juce::dontSendNotification);
    channelBox_.onChange = [this] {
        const int id = channelBox_.getSelectedId();
        channel_ = id <= 1 ? 0 : id - 1;
        // The clash check depends on the channel as well as the note, so the warning has to be
        // worked out again.
        refreshMidiTile();
    };
    addAndMakeVisible (channelBox_);
    addAndMakeVisible (keyTile_);
    addAndMakeVisible (midiTile_);

    keyTile_.onLearn = [this] {
        if (listeningKey_)
            listeningKey_ = false;
        else
        {
            // The MIDI side goes through toggleLearn before key listening starts, so the two learn
            // modes aren't both begun from here.
            if (listeningMidi_)
                toggleLearn();
            listeningKey_ = true;
            grabKeyboardFocus();
        }
        refreshKeyTile();
    };
    // Clearing goes back to the default and doesn't leave the bank without a key: at position 2
    // the tile shows a dimmed F3 again.
    keyTile_.onClear = [this] {
        focusKey_ = 0;
        listeningKey_ = false;
        refreshKeyTile();
    };
    midiTile_.onLearn = [this] { toggleLearn(); };
    midiTile_.onClear = [this] {
        // A running capture is cancelled before the binding is reset, so that a note arriving late
        // doesn't fill in what was just cleared.
        if (listeningMidi_)
        {
            listeningMidi_ = false;
            if (access_.cancelCapture)
                access_.cancelCapture();
        }
        note_ = -1;
        channel_ = 0;
        // The box is changed silently, so its handler doesn't run and channel_ has to be set by
        // hand beside it.
        channelBox_.setSelectedId (1, juce::dontSendNotification);
        refreshMidiTile();
    };
    refreshKeyTile();
    refreshMidiTile();
}

// The functions handed to toggleNoteCapture hold this, so a capture still running is cancelled
// before the page goes away.
PanelSettingsDialog::BankTriggersPage::~BankTriggersPage()
{
    if (listeningMidi_ && access_.cancelCapture)
        access_.cancelCapture();
}

// Shows one of three states, in this order: listening, a learned key, or the default for the
// position. From position 12 on there is no default and a dash takes its place.
void PanelSettingsDialog::BankTriggersPage::refreshKeyTile()
{
    keyTile_.setLearnCaption (listeningKey_ ? "Listening..." : "Learn");
    const juce::String fKey = "F" + juce::String (bankIndex_ + 1);
    const bool hasDefault = defaultFocusKeyCode (bankIndex_) != 0;
    if (listeningKey_)
        keyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\xa6"), "press a key", true);
    else if (focusKey_ != 0)
    {
        const auto [value, caption] = splitNumpadKeyName (bankFocusKeyLabel (focusKey_));
        keyTile_.setDisplay (value, caption, false);
    }
    else
        keyTile_.setDisplay (hasDefault ? fKey : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), "default", true);

    // At position 0 with no learned key the line reads "Default: F1 (Bank position). Learn to
    // override."
    const juce::String d = hasDefault ? fKey + " (Bank position)" : juce::String ("Next/Prev Bank or a learned key");
    defaultLine_.setText (focusKey_ != 0 ? "Custom: " + bankFocusKeyLabel (focusKey_) + " replaces " + d + "."
                                         : "Default: " + d + ". Learn to override.",
                          juce::dontSendNotification);

    juce::String warning;
    // The default key is checked for clashes as well as a learned one. The result is 0 when a bank
    // has neither, and then there is nothing to ask about.
    const int keyInForce = focusKey_ != 0 ? focusKey_ : defaultFocusKeyCode (bankIndex_);
    if (! listeningKey_ && keyInForce != 0 && access_.describeKeyUse)
        warning = access_.describeKeyUse (keyInForce, bankIndex_);
    keyWarning_.setText (warning, juce::dontSendNotification);
    // The warning takes up room just when it has text, so the layout must follow each change to
    // it.
    resized();
}

void PanelSettingsDialog::BankTriggersPage::refreshMidiTile()
{
    showMidiTrigger (midiTile_, listeningMidi_, note_, channel_);

    juce::String warning;
    if (! listeningMidi_ && note_ >= 0 && access_.describeNoteUse)
    {
        // An empty owner means the note and channel are free, and the warning stays blank.
        const auto owner = access_.describeNoteUse (note_, channel_, bankIndex_);
        if (owner.isNotEmpty())
            warning = "Also used by " + owner + " (same note + channel).";
    }
    midiWarning_.setText (warning, juce::dontSendNotification);
    resized();
}

// Hands the shared capture routine three functions: one ends key listening, one redraws the tile
// and one stores the captured note and channel.
void PanelSettingsDialog::BankTriggersPage::toggleLearn()
{
    toggleNoteCapture (
        access_, *this, listeningMidi_,
        [this] {
            if (listeningKey_)
            {
                listeningKey_ = false;
                refreshKeyTile();
            }
        },
        [this] { refreshMidiTile(); },
        [this] (int note, int channel) {
            note_ = note;
            channel_ = channel;
            channelBox_.setSelectedId (channel + 1, juce::dontSendNotification);
            listeningMidi_ = false;
            refreshMidiTile();
        });
}

// Handles keys during key learning and otherwise returns false, so the key can travel on to the
// parents. While listening it returns true even for keys it ignores, which keeps Escape, Tab and
// Return from also acting on the dialog. Just the key code is kept, so Shift+A is learned as A.
bool PanelSettingsDialog::BankTriggersPage::keyPressed (const juce::KeyPress& key)
{
    if (! listeningKey_)
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::spaceKey || code == juce::KeyPress::deleteKey)
    {
        focusKey_ = 0;
        listeningKey_ = false;
    }
    else if (code == juce::KeyPress::escapeKey)
        listeningKey_ = false;
    else if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey || code == 0)
    {
    }
    else
    {
        focusKey_ = code;
        listeningKey_ = false;
    }
    refreshKeyTile();
    return true;
}

// Without focus no key would arrive, and the tile would go on showing that it is listening.
void PanelSettingsDialog::BankTriggersPage::focusLost (FocusChangeType)
{
    if (listeningKey_)
    {
        listeningKey_ = false;
        refreshKeyTile();
    }
}

void PanelSettingsDialog::BankTriggersPage::resized()
{
    auto area = getLocalBounds().reduced (16);
    title_.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    // Splits the page into two columns with a 22-pixel gap. With 600 pixels inside the margins the
    // left one gets (600 - 54) / 2 = 273 and the right one the remaining 305.
    auto left = area.removeFromLeft (std::min (area.getWidth(), std::max (0, (area.getWidth() - 54) / 2)));
    area.removeFromLeft (std::min (22, area.getWidth()));
    auto right = area;

    keySection_.setBounds (left.removeFromTop (18));
    left.removeFromTop (4);
    keyTile_.setBounds (left.removeFromTop (76).withWidth (std::min (160, left.getWidth())));
    left.removeFromTop (4);
    defaultLine_.setBounds (left.removeFromTop (wrappedLabelHeight (defaultLine_, left.getWidth())));
    left.removeFromTop (14);
    // An empty warning gets empty bounds and no gap, so the help text moves up into its place.
    if (keyWarning_.getText().isNotEmpty())
    {
        keyWarning_.setBounds (left.removeFromTop (wrappedLabelHeight (keyWarning_, left.getWidth())));
        left.removeFromTop (14);
    }
    else
        keyWarning_.setBounds ({});
    keyHelp_.setBounds (left.removeFromTop (wrappedLabelHeight (keyHelp_, left.getWidth())));

    midiSection_.setBounds (right.removeFromTop (18));
    right.removeFromTop (4);
    midiTile_.setBounds (right.removeFromTop (76).withWidth (std::min (160, right.getWidth())));
    right.removeFromTop (14);
    channelSection_.setBounds (right.removeFromTop (18));
    right.removeFromTop (4);
    channelBox_.setBounds (right.removeFromTop (30).withWidth (std::min (160, right.getWidth())));
    right.removeFromTop (14);
    if (midiWarning_.getText().isNotEmpty())
    {
        midiWarning_.setBounds (right.removeFromTop (wrappedLabelHeight (midiWarning_, right.getWidth())));
        right.removeFromTop (14);
    }
    else
        midiWarning_.setBounds ({});
    midiHelp_.setBounds (right.removeFromTop (wrappedLabelHeight (midiHelp_, right.getWidth())));
}
} // namespace plinova
