#pragma once

#include "cartwall/midi/MidiBindings.h"
#include "settings/HotkeyLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <set>
#include <vector>

namespace plinova
{
class SetModel;

// Set triggers -----------------------------------------------------------------

// The list after one Set's trigger was stored: other Sets lose an equal key
// chord (`clearedOthers` counts them; those left with neither key nor note go),
// then the Set's entries are replaced by the binding (dropped when it has
// neither key nor note).
std::vector<SetTriggerBinding> withSetTriggerChordTaken (const std::vector<SetTriggerBinding>& triggers,
                                                         const SetTriggerBinding& binding, int& clearedOthers);
// The list without the Set's trigger; none when the Set has no trigger.
std::optional<std::vector<SetTriggerBinding>> withoutSetTrigger (const std::vector<SetTriggerBinding>& triggers,
                                                                 const juce::String& setId);
// The first trigger with a key whose chord equals the pressed one.
const SetTriggerBinding* findSetTriggerForKey (const std::vector<SetTriggerBinding>& triggers, const juce::KeyPress& key);

// "midi.disabled_inputs": the names in ascending order, one per line.
juce::String serialiseDisabledMidiInputs (const std::set<juce::String>& names);

// MIDI note owners ---------------------------------------------------------------

enum class NoteOwnerKind : int
{
    None = 0,
    CuePad = 1,
    Bank = 2,
    Action = 3,
    SetTrigger = 4
};

struct NoteOwner
{
    NoteOwnerKind kind = NoteOwnerKind::None;
    juce::String text;
};

// What already uses a note on a channel, first match wins: a cue pad with a
// file (its name), a Bank ("Bank: " + name), a button action ("Action: " +
// name), a Set trigger ("a Set trigger"). Channels meet when either is 0 or
// both are equal. Pass -1, CcAction::None or an empty id to exclude nothing.
NoteOwner describeNoteOwner (const SetModel& model, const std::vector<CcBinding>& bindings,
                             const std::vector<SetTriggerBinding>& triggers, int note, int channel, int excludedCartId,
                             int excludedBankPosition, CcAction excludedAction, const juce::String& excludedSetId);

// The MIDI page's conflict text for an action's note binding.
juce::String describeNoteConflict (const SetModel& model, const std::vector<CcBinding>& bindings,
                                   const std::vector<SetTriggerBinding>& triggers, CcAction action);

// Key conflicts --------------------------------------------------------------------

// The Set settings' warning for a Set trigger key.
juce::String describeSetTriggerKeyConflict (const SetModel& model, const std::vector<SetTriggerBinding>& triggers,
                                            const HotkeyLayout& layout, const juce::String& keyText,
                                            const juce::String& setId);
// The cue editor's warning for a pad hotkey.
juce::String describePadHotkeyConflict (const SetModel& model, const std::vector<SetTriggerBinding>& triggers,
                                        const HotkeyLayout& layout, bool positionalMode, const juce::String& keyText,
                                        int cartId);
// Reserved by the main window, or the key of a Set trigger.
bool isPadHotkeyTaken (const std::vector<SetTriggerBinding>& triggers, const juce::String& keyText);
} // namespace plinova
