#pragma once

#include "cartwall/midi/MidiBindings.h"

#include <utility>
#include <vector>

namespace plinova
{
// Display name of an action; "?" outside 0-19.
const char* ccActionName (CcAction action) noexcept;
// Master, Phone, Deck tempo and Deck volume read the controller value as a level.
bool isContinuousCcAction (CcAction action) noexcept;
// An action in 2-11 or 13-17.
bool isButtonCcAction (CcAction action) noexcept;

// The "midi.bindings" text: "action,channel,cc,note;" per binding.
std::vector<CcBinding> parseMidiBindings (const juce::String& text);
juce::String serialiseMidiBindings (const std::vector<CcBinding>& bindings);

// "numpad 5" gives {"5", "NUM PAD"}; any other text {text, ""}.
std::pair<juce::String, juce::String> splitNumpadKeyName (const juce::String& keyDescription);

// The name of a MIDI note with the octave of note 60 as 3: C-2 .. G8.
juce::String midiNoteName (int note);
// "any ch" for 0, else "ch " and the number.
juce::String midiChannelText (int channel);
} // namespace plinova
