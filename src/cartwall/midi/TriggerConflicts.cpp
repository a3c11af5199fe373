/*
 * Finds what else uses a MIDI note or a key chord, and edits the list of Set triggers so that a
 * chord belongs to one Set. The functions hold no state: they read the model, bindings and
 * triggers passed in and return a new list, an owner or a text, where an empty text means no
 * conflict. Checks run in a fixed order and stop at the first match, so that order decides which
 * conflict the user sees. Keys are stored as text and parsed into key presses before each chord
 * comparison.
 */
#include "cartwall/midi/TriggerConflicts.h"

#include "cartwall/midi/MidiBindingText.h"
#include "model/SetModel.h"
#include "settings/KeyChords.h"

#include <algorithm>

namespace plinova
{
namespace
{
// Channel 0 stands for any channel: 0 meets 5 and 5 meets 0, but 3 does not meet 5.
bool channelsMeet (int asked, int other) noexcept
{
    return asked == 0 || other == 0 || asked == other;
}

// Actions that take no part in note conflicts: None and the continuous ones.
bool isLevelAction (CcAction action) noexcept
{
    return action == CcAction::None || isContinuousCcAction (action);
}

// A Bank's focus key: its own key code, else F1..F12 for positions 0..11.
bool isBankFocusKey (const SetModel& model, int keyCode)
{
    for (const auto& bank : model.banks)
    {
        // An own key replaces the default instead of adding to it: the Bank at position 2 answers
        // to F3 only while its keyboardKey is 0.
        if (bank.keyboardKey != 0)
        {
            if (bank.keyboardKey == keyCode)
                return true;
        }
        else if (bank.index >= 0 && bank.index < 12 && keyCode == juce::KeyPress::F1Key + bank.index)
            return true;
    }
    return false;
}

bool isLayoutKey (const HotkeyLayout& layout, int keyCode)
{
    // Only the pressed key is lowered, so layout keys must be stored in lower case to match. A 0
    // in the layout is an empty place and matches nothing.
    const auto lower = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) keyCode);
    return std::any_of (layout.keys.begin(), layout.keys.end(), [lower] (juce::juce_wchar k) { return k != 0 && k == lower; });
}

// Shift is let through. Bank and layout keys are compared by key code alone, so without this test
// Ctrl+F1 would be reported as the focus key F1.
bool withoutCtrlOrAlt (const juce::KeyPress& key) noexcept
{
    const auto mods = key.getModifiers();
    return ! mods.isCtrlDown() && ! mods.isCommandDown() && ! mods.isAltDown();
}

bool anyTriggerKeyEquals (const std::vector<SetTriggerBinding>& triggers, const juce::KeyPress& key)
{
    return findSetTriggerForKey (triggers, key) != nullptr;
}
} // namespace

// Example: A has F5 and no note, B has F5 and note 60. Storing F5 for C removes A, leaves B with
// its note, sets clearedOthers to 2 and puts C at the end.
std::vector<SetTriggerBinding> withSetTriggerChordTaken (const std::vector<SetTriggerBinding>& triggers,
                                                         const SetTriggerBinding& binding, int& clearedOthers)
{
    auto copy = triggers;
    clearedOthers = 0;
    // A binding without a key takes no chord from others, so their entries stay as they are.
    if (binding.setId.isNotEmpty() && binding.key.isNotEmpty())
    {
        const auto chord = juce::KeyPress::createFromDescription (binding.key);
        for (auto& entry : copy)
            if (entry.setId != binding.setId && entry.key.isNotEmpty()
                && keyChordEquals (juce::KeyPress::createFromDescription (entry.key), chord))
            {
                entry.key.clear();
                ++clearedOthers;
            }
        // Runs after the keys were cleared, since that is what leaves some entries with neither
        // key nor note.
        std::erase_if (copy, [&binding] (const SetTriggerBinding& e) {
            return e.setId != binding.setId && e.key.isEmpty() && e.note < 0;
        });
    }
    // Removes all entries of the Set, so duplicates in the list shrink to the one added below.
    std::erase_if (copy, [&binding] (const SetTriggerBinding& e) { return e.setId == binding.setId; });
    if (binding.setId.isNotEmpty() && (binding.key.isNotEmpty() || binding.note >= 0))
        copy.push_back (binding);
    return copy;
}

std::optional<std::vector<SetTriggerBinding>> withoutSetTrigger (const std::vector<SetTriggerBinding>& triggers,
                                                                 const juce::String& setId)
{
    // An empty optional tells the caller that there is nothing to change, as opposed to a list
    // that has become empty.
    if (std::none_of (triggers.begin(), triggers.end(), [&setId] (const SetTriggerBinding& e) { return e.setId == setId; }))
        return std::nullopt;
    int cleared = 0;
    // A binding with neither key nor note skips the chord step and is not added back, which leaves
    // just the removal.
    return withSetTriggerChordTaken (triggers, SetTriggerBinding { setId, {}, 0, -1 }, cleared);
}

// The result points into `triggers` and is valid only until that list changes or goes away.
const SetTriggerBinding* findSetTriggerForKey (const std::vector<SetTriggerBinding>& triggers, const juce::KeyPress& key)
{
    for (const auto& entry : triggers)
        if (entry.key.isNotEmpty() && keyChordEquals (juce::KeyPress::createFromDescription (entry.key), key))
            return &entry;
    return nullptr;
}

juce::String serialiseDisabledMidiInputs (const std::set<juce::String>& names)
{
    juce::StringArray lines;
    for (const auto& name : names)
        lines.add (name);
    return lines.joinIntoString ("\n");
}

NoteOwner describeNoteOwner (const SetModel& model, const std::vector<CcBinding>& bindings,
                             const std::vector<SetTriggerBinding>& triggers, int note, int channel, int excludedCartId,
                             int excludedBankPosition, CcAction excludedAction, const juce::String& excludedSetId)
{
    // Negative means no note; without this exit it would match every entry that has no note
    // either.
    if (note < 0)
        return {};
    // A pad without a file does not count, even if it still has a note.
    for (const auto& cart : model.carts)
        if (cart != nullptr && cart->id != excludedCartId && cart->filePath.isNotEmpty() && cart->midiNote == note
            && channelsMeet (channel, cart->midiChannel))
            return { NoteOwnerKind::CuePad, cart->name };
    for (const auto& bank : model.banks)
        if (bank.index != excludedBankPosition && bank.midiNote == note && channelsMeet (channel, bank.midiChannel))
            return { NoteOwnerKind::Bank, "Bank: " + bank.name };
    for (const auto& b : bindings)
        if (b.action != excludedAction && ! isLevelAction (b.action) && b.note == note && channelsMeet (channel, b.channel))
            return { NoteOwnerKind::Action, juce::String ("Action: ") + ccActionName (b.action) };
    // The test for an empty id keeps a trigger whose own setId is empty from being excluded by
    // accident.
    for (const auto& t : triggers)
        if ((excludedSetId.isEmpty() || t.setId != excludedSetId) && t.note == note && channelsMeet (channel, t.channel))
            return { NoteOwnerKind::SetTrigger, "a Set trigger" };
    return {};
}

juce::String describeNoteConflict (const SetModel& model, const std::vector<CcBinding>& bindings,
                                   const std::vector<SetTriggerBinding>& triggers, CcAction action)
{
    const auto it = std::find_if (bindings.begin(), bindings.end(), [action] (const CcBinding& b) { return b.action == action; });
    if (it == bindings.end() || it->note < 0)
        return {};
    // The action excludes itself, or its own binding would be reported as the conflict. The -1
    // values and the empty id exclude nothing.
    const auto owner = describeNoteOwner (model, bindings, triggers, it->note, it->channel, -1, -1, action, {});
    switch (owner.kind)
    {
        case NoteOwnerKind::CuePad: return "Cue Pad: " + owner.text;
        case NoteOwnerKind::Bank:
        case NoteOwnerKind::Action: return owner.text;
        case NoteOwnerKind::SetTrigger:
        case NoteOwnerKind::None: break;
    }
    return {};
}

juce::String describeSetTriggerKeyConflict (const SetModel& model, const std::vector<SetTriggerBinding>& triggers,
                                            const HotkeyLayout& layout, const juce::String& keyText,
                                            const juce::String& setId)
{
    if (keyText.isEmpty())
        return {};
    const auto key = juce::KeyPress::createFromDescription (keyText);
    // Comes first because saving changes the other Set, while the texts below only tell which use
    // of the key wins.
    for (const auto& t : triggers)
        if (t.setId != setId && t.key.isNotEmpty() && keyChordEquals (juce::KeyPress::createFromDescription (t.key), key))
            return "Another Set uses this key; saving moves it to this Set.";
    if (withoutCtrlOrAlt (key))
    {
        if (isBankFocusKey (model, key.getKeyCode()))
            return "Also a Bank focus key; this Set trigger takes priority.";
        if (isLayoutKey (layout, key.getKeyCode()))
            return "Also a Cue Pad hotkey; this Set trigger takes priority.";
    }
    return {};
}

juce::String describePadHotkeyConflict (const SetModel& model, const std::vector<SetTriggerBinding>& triggers,
                                        const HotkeyLayout& layout, bool positionalMode, const juce::String& keyText,
                                        int cartId)
{
    if (keyText.isEmpty())
        return {};
    const auto key = juce::KeyPress::createFromDescription (keyText);
    // Checked first because a Set trigger keeps the pad from firing at all, whatever else shares
    // the key.
    if (anyTriggerKeyEquals (triggers, key))
        return "This key loads a Set, so this pad won't fire.";

    if (const auto* cart = model.findCartById (cartId))
        if (const auto* bank = model.findBankById (cart->bankId))
        {
            // The carts of the Bank's grid, not its slots: a file may give a
            // grid far larger than the carts it holds.
            const auto n = (int64_t) std::max (bank->gridRows, 1) * std::max (bank->gridCols, 1);
            // Slots run from 0 to rows times columns minus one, and carts outside that range are
            // ignored. Each side counts as at least 1, so 0 rows by 8 columns still covers slots 0
            // to 7. The product is taken in 64 bits, as two large sides would overflow an int.
            for (const auto& other : model.carts)
                if (other != nullptr && other->bankId == bank->id && other->slot >= 0 && other->slot < n && other->id != cartId
                    && other->filePath.isNotEmpty() && other->hotkey.isNotEmpty()
                    && keyChordEquals (juce::KeyPress::createFromDescription (other->hotkey), key))
                    return "This key is also on another Cue Pad in this Bank; only the first in the grid fires.";
        }
    if (withoutCtrlOrAlt (key))
    {
        if (isBankFocusKey (model, key.getKeyCode()))
            return "This key is also a Bank focus key; this pad takes priority.";
        // Layout keys matter only in positional mode; otherwise sharing one is no conflict.
        if (positionalMode && isLayoutKey (layout, key.getKeyCode()))
            return "This key is also a positional pad key; this pad takes priority.";
    }
    return {};
}

bool isPadHotkeyTaken (const std::vector<SetTriggerBinding>& triggers, const juce::String& keyText)
{
    if (isReservedKeyChord (keyText))
        return true;
    // An empty text is never compared with the triggers.
    return keyText.isNotEmpty() && anyTriggerKeyEquals (triggers, juce::KeyPress::createFromDescription (keyText));
}
} // namespace plinova
