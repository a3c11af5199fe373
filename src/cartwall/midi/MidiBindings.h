#pragma once

#include <juce_core/juce_core.h>

#include "model/Bank.h"
#include "model/Cart.h"

#include <memory>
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
    juce::String setId;   // stable id of the Set to open
    juce::String key;     // key chord as KeyPress::getTextDescription writes it; empty for none
    int channel = 0;      // 1-16, 0 any
    int note = -1;        // 0-127, -1 none
};

// The "set.triggers" JSON: one object per binding {"set", "key", "ch", "note"},
// on one line; "[]" for none. Text that is not a JSON array reads as none.
std::vector<SetTriggerBinding> parseSetTriggers (const juce::String& text);
juce::String serialiseSetTriggers (const std::vector<SetTriggerBinding>& bindings);

// What a MIDI note-on means, first match wins: a pending learn, a pending
// capture, a Bank's note, a cue pad's note, a button action bound to the note.
enum class NoteTargetKind : int
{
    None = 0,
    LearnNote,
    LearnNeedsControl,
    Capture,
    BankNote,
    CartNote,
    ActionNote
};

struct NoteTarget
{
    NoteTargetKind kind = NoteTargetKind::None;
    int bankIndex = -1;
    int cartId = -1;
    CcAction action = CcAction::None;
};

struct MidiLearnState
{
    CcAction learnAction = CcAction::None;
    bool learnAcceptsNote = false;
    bool captureActive = false;
};

NoteTarget resolveNoteTarget (int note, int channel, const MidiLearnState& learn, const std::vector<Bank>& banks,
                              const std::vector<std::unique_ptr<Cart>>& carts, const std::vector<CcBinding>& bindings);

// The Bank a function or learned key selects. consumed: the key is a Bank
// focus key (F1-F12 always are, even with no Bank behind them).
struct FocusKeyResult
{
    int bankIndex = -1;
    bool consumed = false;
};
FocusKeyResult bankIndexForFocusKey (const std::vector<int>& bankKeys, int keyCode);

// The names in the setting "midi.disabled_inputs": one per line (LF, CR or
// both), empty lines skipped, names not trimmed.
std::set<juce::String> parseDisabledMidiInputs (const juce::String& text);
} // namespace plinova
