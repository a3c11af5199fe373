// MainComponent: Set triggers, MIDI bindings and the texts that warn when a
// key or a MIDI note is already in use.

#include "app/MainComponent.h"

#include "cartwall/midi/TriggerConflicts.h"

namespace plinova
{
// Changes the Set triggers and MIDI bindings, loads a Set when its key is pressed, and tells who
// already uses a key or a note. A changed trigger list is worked out apart from setTriggers_ and
// goes to saveSetTriggers, whose answer decides the result. A key press is looked up in the same
// list, while heldSetTriggerKeys_ keeps a held key from acting twice. The conflict queries pass
// the component's current state to free functions of the same names.
bool MainComponent::takeSetTriggerChord (const SetTriggerBinding& binding)
{
    int cleared = 0;
    const auto updated = withSetTriggerChordTaken (setTriggers_, binding, cleared);
    const bool saved = saveSetTriggers (updated);
    // A failed save is not logged as an override, nor is a chord that no other Set held.
    if (saved && cleared > 0)
        juce::Logger::writeToLog ("[set.trigger] key override: cleared chord=" + binding.key + " from " + juce::String (cleared)
                                  + " other Set(s)");
    return saved;
}

bool MainComponent::removeSetTrigger (const juce::String& stableSetId)
{
    const auto updated = withoutSetTrigger (setTriggers_, stableSetId);
    // No value from withoutSetTrigger means there is nothing to save, which counts as success.
    return ! updated.has_value() || saveSetTriggers (*updated);
}

bool MainComponent::handleSetTriggerKey (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (heldSetTriggerKeys_.count (code) != 0)
        return true; // key repeat
    const auto* entry = findSetTriggerForKey (setTriggers_, key);
    if (entry == nullptr)
        return false;
    // The key is recorded before the load is considered, so a press refused during another load
    // cannot start one by repeating. It still counts as handled.
    heldSetTriggerKeys_.insert (code);
    if (entry->setId.isNotEmpty() && ! setSwitchInProgress_ && ! setLoadInProgress_ && entry->setId != setModel_.stableSetId)
        triggerLoadSet (*entry);
    return true;
}

juce::String MainComponent::describeNoteOwner (int note, int channel, int excludedCartId, int excludedBankPosition,
                                               CcAction excludedAction, const juce::String& excludedSetId, int* kind) const
{
    // The namespace is needed: the member of the same name hides the free function.
    const auto owner = plinova::describeNoteOwner (setModel_, ccBindings_, setTriggers_, note, channel, excludedCartId,
                                                   excludedBankPosition, excludedAction, excludedSetId);
    if (kind != nullptr)
        *kind = (int) owner.kind;
    return owner.text;
}

juce::String MainComponent::describeNoteConflict (CcAction action) const
{
    return plinova::describeNoteConflict (setModel_, ccBindings_, setTriggers_, action);
}

juce::String MainComponent::describeSetTriggerKeyConflict (const juce::String& keyText, const juce::String& setId) const
{
    return plinova::describeSetTriggerKeyConflict (setModel_, setTriggers_, activeHotkeyLayout(), keyText, setId);
}

juce::String MainComponent::describePadHotkeyConflict (const juce::String& keyText, int cartId) const
{
    return plinova::describePadHotkeyConflict (setModel_, setTriggers_, activeHotkeyLayout(),
                                               hotkeyMode_ == HotkeyMode::Positional, keyText, cartId);
}

bool MainComponent::isPadHotkeyTaken (const juce::String& keyText) const
{
    return plinova::isPadHotkeyTaken (setTriggers_, keyText);
}

void MainComponent::clearCcBinding (CcAction action)
{
    // Removes every entry for the action, so a duplicate cannot stay behind.
    std::erase_if (ccBindings_, [action] (const CcBinding& b) { return b.action == action; });
    saveMidiBindings();
}

CcBinding MainComponent::ccBindingFor (CcAction action) const
{
    for (const auto& b : ccBindings_)
        if (b.action == action)
            return b;
    // An action without an entry still gets a binding that carries it, so callers need no null
    // check. Either way it is a copy, and changing it leaves ccBindings_ alone.
    return CcBinding { action, 0, -1, -1 };
}
} // namespace plinova
