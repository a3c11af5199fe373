#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <vector>

namespace plinova
{
// The MIDI-bindable actions.
enum class CcAction : int
{
    None = 0,
    MasterVolume,
    StopCuePads,
    Panic,
    SelectBank1,
    SelectBank2,
    SelectBank3,
    SelectBank4,
    SelectBank5,
    SelectBank6,
    SelectBank7,
    SelectBank8,
    PhoneVolume,
    NextBank,
    PreviousBank,
    DeckPlayPause,
    DeckCue,
    DeckStop,
    DeckTempo,
    DeckVolume
};

// One MIDI controller binding: channel 0 means any, note -1 none.
struct CcBinding
{
    CcAction action = CcAction::None;
    int channel = 0;
    int controller = -1;
    int note = -1;
};

// A key or MIDI note that opens a Set.
struct SetTriggerBinding
{
    juce::String setStableId;
    juce::String key;
    int midiChannel = 0;
    int midiNote = -1;
};

// The names in the setting "midi.disabled_inputs": one per line (LF, CR or
// both), empty lines skipped, names not trimmed.
std::set<juce::String> parseDisabledMidiInputs (const juce::String& text);
} // namespace plinova
