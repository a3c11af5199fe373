#pragma once

#include "cartwall/midi/MidiBindings.h"

#include <functional>

namespace plinova
{
// What the MIDI settings page may do with the program's controller bindings.
// The owner fills every member; each holds only a weak reference to it.
struct CcBindingsAccess
{
    std::function<CcBinding (CcAction)> getBinding;
    std::function<void (CcAction)> clearBinding;
    std::function<void (CcAction, std::function<void (CcBinding)>)> beginLearn;
    std::function<void()> cancelLearn;
    std::function<juce::String (CcAction)> describeConflict;
    bool deckAvailable = true;
    std::function<void (const juce::String& inputName, bool enabled)> setInputEnabled;
};

// Trigger learning for the cue pad editor, the Bank and the Set trigger
// pages. Each owner fills only some members; an empty member is never called.
struct NoteBindAccess
{
    std::function<void (std::function<void (int note, int channel)>)> beginCapture;
    std::function<void()> cancelCapture;
    std::function<juce::String (int note, int channel, int owner)> describeNoteUse;
    std::function<juce::String (int keyCode, int bankIndex)> describeKeyUse;
    std::function<bool (const juce::String& keyDescription)> isReservedKey;
    std::function<juce::String (const juce::String& keyDescription, int cartId)> describeHotkeyUse;
};
} // namespace plinova
