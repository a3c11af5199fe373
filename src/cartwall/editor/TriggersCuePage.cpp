/*
 * Edits a cart's hotkey, exclusive group and MIDI trigger in place, calling onChanged after each
 * edit. Two learn modes, one for a key and one for a note, are tracked by keyLearning_ and
 * midiLearning_, and starting a key learn ends a running note learn. The refresh methods turn the
 * cart and these flags into tile text and conflict notes, then lay the page out again because a
 * note may appear or vanish. A flag must therefore be settled before its refresh method is called.
 */
#include "cartwall/editor/TriggersCuePage.h"

#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/NoteCaptureToggle.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
TriggersCuePage::TriggersCuePage (Cart& cart, std::function<void()> changedCallback, NoteBindAccess access)
    : cart_ (cart), onChanged (std::move (changedCallback)), access_ (std::move (access))
{
    setWantsKeyboardFocus (true);
    titleLabel_.setText ("Triggers", juce::dontSendNotification);
    form::configurePageTitle (titleLabel_);
    const std::pair<juce::Label*, const char*> captions[] = { { &hotkeyCaption_, "HOTKEY LABEL" },
                                                              { &groupCaption_, "EXCLUSIVE GROUP" },
                                                              { &noteCaption_, "MIDI NOTE (GLOBAL)" },
                                                              { &channelCaption_, "MIDI CHANNEL" } };
    for (auto& [label, text] : captions)
    {
        label->setText (text, juce::dontSendNotification);
        form::configureSectionTitle (*label);
        addAndMakeVisible (*label);
    }
    addAndMakeVisible (titleLabel_);

    // ComboBox reserves id 0 for no selection, so ids are the stored value plus one: None is group
    // 0 with id 1, and Group 3 has id 4.
    groupBox_.addItem ("None", 1);
    for (int i = 1; i <= 8; ++i)
        groupBox_.addItem ("Group " + juce::String (i), i + 1);
    // Channel 0 stands for any channel and gets id 1; channel 16 gets id 17.
    channelBox_.addItem ("Any (omni)", 1);
    for (int i = 1; i <= 16; ++i)
        channelBox_.addItem (juce::String (i), i + 1);
    form::configureComboBox (groupBox_);
    form::configureComboBox (channelBox_);
    groupBox_.setSelectedId (cart_.exclGroup + 1, juce::dontSendNotification);
    channelBox_.setSelectedId (cart_.midiChannel + 1, juce::dontSendNotification);

    hotkeyHint_.setText (juce::CharPointer_UTF8 ("Off mode: this key or chord triggers the pad. Positional mode (Settings \xe2\x86\x92 Keyboard): "
                         "the layout fires by grid location \xe2\x80\x94 the label is shown, not used."),
                         juce::dontSendNotification);
    noteHint_.setText (juce::CharPointer_UTF8 ("Trigger this Cue from a MIDI controller (global \xe2\x80\x94 works in any Bank). Click Learn then "
                       "press a pad/key, or set the channel manually."),
                       juce::dontSendNotification);
    form::configureDescription (hotkeyHint_);
    form::configureDescription (noteHint_);
    for (auto* conflict : { &noteConflictLabel_, &hotkeyConflictLabel_ })
    {
        conflict->setFont (uiFont (16.0f));
        conflict->setColour (juce::Label::textColourId, paletteColour (ThemeRole::accent));
        conflict->setJustificationType (juce::Justification::topLeft);
        conflict->setMinimumHorizontalScale (1.0f);
    }

    for (juce::Component* c : std::initializer_list<juce::Component*> { &hotkeyTile_, &noteTile_, &groupBox_, &channelBox_,
                                                                        &hotkeyHint_, &noteHint_, &noteConflictLabel_,
                                                                        &hotkeyConflictLabel_ })
        addAndMakeVisible (c);

    // A second click on Learn ends the learn and leaves the hotkey as it was.
    hotkeyTile_.onLearn = [this]
    {
        if (keyLearning_)
            keyLearning_ = false;
        else
        {
            // A note capture in progress is given up first, so that the two tiles don't both
            // listen.
            if (midiLearning_)
            {
                midiLearning_ = false;
                if (access_.cancelCapture)
                    access_.cancelCapture();
                refreshMidiNote();
            }
            keyLearning_ = true;
            // keyPressed needs keyboard focus to receive the key, and focusLost ends the learn
            // when that focus goes.
            grabKeyboardFocus();
        }
        refreshHotkey();
    };
    hotkeyTile_.onClear = [this]
    {
        cart_.hotkey.clear();
        keyLearning_ = false;
        refreshHotkey();
        changed();
    };
    groupBox_.onChange = [this]
    {
        cart_.exclGroup = groupBox_.getSelectedId() - 1;
        changed();
    };
    noteTile_.onLearn = [this] { toggleLearn(); };
    noteTile_.onClear = [this]
    {
        cart_.midiNote = -1;
        cart_.midiChannel = 0;
        // Set without notification, so the box's onChange doesn't run and changed() is called once
        // for the whole clear.
        channelBox_.setSelectedId (1, juce::dontSendNotification);
        refreshMidiNote();
        changed();
    };
    channelBox_.onChange = [this]
    {
        const int id = channelBox_.getSelectedId();
        // Ids 0 (nothing selected) and 1 (Any) both give channel 0; id 5 gives channel 4.
        cart_.midiChannel = id < 2 ? 0 : id - 1;
        refreshMidiNote();
        changed();
    };

    refreshHotkey();
    refreshMidiNote();
}

// A capture still waiting was given lambdas that capture this, so it is cancelled before the page
// goes away.
TriggersCuePage::~TriggersCuePage()
{
    if (midiLearning_ && access_.cancelCapture)
        access_.cancelCapture();
}

void TriggersCuePage::changed()
{
    if (onChanged)
        onChanged();
}

// Leaves the start and stop of the capture to toggleNoteCapture, which works on midiLearning_
// through the access record. The lambdas give it this page's part: ending a key learn, redrawing
// the note tile, and storing a captured note with its channel.
void TriggersCuePage::toggleLearn()
{
    toggleNoteCapture (
        access_, *this, midiLearning_,
        [this] {
            keyLearning_ = false;
            refreshHotkey();
        },
        [this] { refreshMidiNote(); },
        [this] (int note, int channel) {
            cart_.midiNote = note;
            cart_.midiChannel = channel;
            channelBox_.setSelectedId (channel + 1, juce::dontSendNotification);
            // Cleared before the refresh, which would otherwise still show the listening state
            // instead of the new note.
            midiLearning_ = false;
            refreshMidiNote();
            changed();
        });
}

// A running learn takes precedence over the stored hotkey, so the old key is hidden while the page
// waits and comes back if the learn is cancelled.
void TriggersCuePage::refreshHotkey()
{
    hotkeyTile_.setLearnCaption (keyLearning_ ? "Listening..." : "Learn");
    if (keyLearning_)
        hotkeyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\xa6"), "press a key", true);
    else if (cart_.hotkey.isNotEmpty())
    {
        // The cart stores the key as text; parsing it into a KeyPress and back gives the
        // description that is split over the tile's two lines.
        const auto text = juce::KeyPress::createFromDescription (cart_.hotkey).getTextDescription();
        const auto [mainCaption, subCaption] = splitNumpadKeyName (text);
        hotkeyTile_.setDisplay (mainCaption, subCaption, false);
    }
    else
        hotkeyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\x94"), "not set", true);

    // The cart's own id goes along with the hotkey in the query. The text that comes back is shown
    // as it is, and an empty one removes the row from the layout.
    if (! keyLearning_ && cart_.hotkey.isNotEmpty() && access_.describeHotkeyUse)
        hotkeyConflictLabel_.setText (access_.describeHotkeyUse (cart_.hotkey, cart_.id), juce::dontSendNotification);
    else
        hotkeyConflictLabel_.setText ({}, juce::dontSendNotification);
    resized();
}

// A negative midiNote means that no note is set, since 0 is a valid MIDI note. The conflict text
// is built only for a set note outside a learn, and an empty answer leaves the row hidden.
void TriggersCuePage::refreshMidiNote()
{
    noteTile_.setLearnCaption (midiLearning_ ? "Listening..." : "Learn");
    if (midiLearning_)
        noteTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\xa6"), "press a pad", true);
    else if (cart_.midiNote < 0)
        noteTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x80\x94"), "not set", true);
    else
        noteTile_.setDisplay (midiNoteName (cart_.midiNote), midiChannelText (cart_.midiChannel), false);

    juce::String conflict;
    if (! midiLearning_ && cart_.midiNote >= 0 && access_.describeNoteUse)
    {
        const auto use = access_.describeNoteUse (cart_.midiNote, cart_.midiChannel, cart_.id);
        if (use.isNotEmpty())
            conflict = "Also used by " + use + " (same note + channel).";
    }
    noteConflictLabel_.setText (conflict, juce::dontSendNotification);
    resized();
}

// Takes keys only during a key learn; at other times it returns false so that they travel on to
// other handlers. During a learn each branch consumes the key, so the key being learned doesn't
// act elsewhere as well.
bool TriggersCuePage::keyPressed (const juce::KeyPress& key)
{
    if (! keyLearning_)
        return false;
    // The key code leaves out modifiers, so Ctrl+Delete clears the hotkey just as Delete does.
    if (key.getKeyCode() == juce::KeyPress::backspaceKey || key.getKeyCode() == juce::KeyPress::deleteKey)
    {
        cart_.hotkey.clear();
        keyLearning_ = false;
        changed();
        refreshHotkey();
        return true;
    }
    // Swallowed with the learn still running. If Tab were passed on, it could move the focus, and
    // focusLost would end the learn.
    if (key.getKeyCode() == juce::KeyPress::tabKey || key.getKeyCode() == juce::KeyPress::returnKey)
        return true;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
        return cancelKeyLearn();
    const auto text = key.getTextDescription();
    // A reserved key leaves both the hotkey and the learn flag alone, so the user can press
    // another key straight away.
    if (access_.isReservedKey && access_.isReservedKey (text))
    {
        hotkeyTile_.setLearnCaption ("Listening...");
        hotkeyTile_.setDisplay (juce::CharPointer_UTF8 ("\xe2\x9a\xa0"), "reserved key", true);
        return true;
    }
    cart_.hotkey = text;
    keyLearning_ = false;
    changed();
    refreshHotkey();
    return true;
}

bool TriggersCuePage::cancelKeyLearn()
{
    if (! keyLearning_)
        return false;
    keyLearning_ = false;
    refreshHotkey();
    return true;
}

// Without focus no key would reach the page, so the learn ends here and the stored hotkey stays.
void TriggersCuePage::focusLost (FocusChangeType)
{
    if (! keyLearning_)
        return;
    keyLearning_ = false;
    refreshHotkey();
}

void TriggersCuePage::resized()
{
    auto content = getLocalBounds().reduced (16);
    titleLabel_.setBounds (content.removeFromTop (24));
    content.removeFromTop (10);
    // The 54 is two margins of 16 plus the gap of 22, which makes the columns equal: at a width of
    // 600 the content is 568, the left column 273, and 273 remain on the right.
    const int leftWidth = std::min (content.getWidth(), (getWidth() - 54) / 2);
    auto left = content.removeFromLeft (std::max (0, leftWidth));
    content.removeFromLeft (22);
    auto right = content;

    auto take = [] (juce::Rectangle<int>& column, int height) { return column.removeFromTop (std::min (height, column.getHeight())); };
    // An empty conflict label takes no height and no gap, so the rows below move up. This is why
    // the refresh methods end with resized().
    auto conflictRow = [&] (juce::Rectangle<int>& column, form::AutoHeightLabel& label)
    {
        if (label.getText().isEmpty())
        {
            label.setBounds ({});
            return;
        }
        label.setBounds (take (column, label.getHeightForWidth (column.getWidth())));
        take (column, 14);
    };

    hotkeyCaption_.setBounds (take (left, 18));
    take (left, 4);
    hotkeyTile_.setBounds (take (left, 76).withWidth (std::min (160, left.getWidth())));
    take (left, 14);
    conflictRow (left, hotkeyConflictLabel_);
    groupCaption_.setBounds (take (left, 18));
    take (left, 4);
    groupBox_.setBounds (take (left, 30).withWidth (std::min (200, left.getWidth())));
    take (left, 14);
    hotkeyHint_.setBounds (take (left, hotkeyHint_.getHeightForWidth (left.getWidth())));

    noteCaption_.setBounds (take (right, 18));
    take (right, 4);
    noteTile_.setBounds (take (right, 76).withWidth (std::min (160, right.getWidth())));
    take (right, 8);
    conflictRow (right, noteConflictLabel_);
    channelCaption_.setBounds (take (right, 18));
    take (right, 4);
    channelBox_.setBounds (take (right, 30).withWidth (std::min (160, right.getWidth())));
    take (right, 14);
    noteHint_.setBounds (take (right, noteHint_.getHeightForWidth (right.getWidth())));
}
} // namespace plinova
