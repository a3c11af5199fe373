/*
 * Decides what an incoming note or focus key means, and reads and writes the stored trigger
 * settings. The two lookups only compare their input with the state passed in and return a result;
 * acting on it is left to the caller. Reading and writing Set triggers share one keep rule, so an
 * entry that would be dropped on reading is not written either.
 */
#include "cartwall/midi/MidiBindings.h"

#include "cartwall/midi/MidiBindingText.h"
#include "platform/BoundedJson.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
namespace
{
bool channelMatches (int boundChannel, int messageChannel) noexcept
{
    return boundChannel == 0 || boundChannel == messageChannel;
}

bool isKeptSetTrigger (const juce::String& setId, const juce::String& key, int note) noexcept
{
    return setId.isNotEmpty() && (key.isNotEmpty() || note >= 0);
}
} // namespace

std::vector<SetTriggerBinding> parseSetTriggers (const juce::String& text)
{
    std::vector<SetTriggerBinding> out;
    const auto parsed = boundedJson::parseOrVoid (text);
    const auto* array = parsed.getArray();
    if (array == nullptr)
        return out;
    for (const auto& element : *array)
    {
        SetTriggerBinding b;
        // An element that isn't an object has no properties, so it ends up with an empty Set id
        // and is dropped below. A missing channel reads as any, a missing note as none.
        b.setId = element.hasProperty ("set") ? element["set"].toString() : juce::String();
        b.key = element.hasProperty ("key") ? element["key"].toString() : juce::String();
        b.channel = element.hasProperty ("ch") ? (int) element["ch"] : 0;
        b.note = element.hasProperty ("note") ? (int) element["note"] : -1;
        if (isKeptSetTrigger (b.setId, b.key, b.note))
            out.push_back (b);
    }
    return out;
}

juce::String serialiseSetTriggers (const std::vector<SetTriggerBinding>& bindings)
{
    juce::Array<juce::var> array;
    for (const auto& b : bindings)
    {
        if (! isKeptSetTrigger (b.setId, b.key, b.note))
            continue;
        auto* object = new juce::DynamicObject();
        object->setProperty ("set", b.setId);
        object->setProperty ("key", b.key);
        object->setProperty ("ch", b.channel);
        object->setProperty ("note", b.note);
        // The var holds a counted reference to the object, so the array keeps it alive and no
        // delete is needed.
        array.add (juce::var (object));
    }
    return juce::JSON::toString (juce::var (array), true, 15);
}

NoteTarget resolveNoteTarget (int note, int channel, const MidiLearnState& learn, const std::vector<Bank>& banks,
                              const std::vector<std::unique_ptr<Cart>>& carts, const std::vector<CcBinding>& bindings)
{
    NoteTarget target;
    if (learn.learnAction != CcAction::None)
    {
        // A learn that needs a controller still claims the note, so playing it meanwhile triggers
        // no Bank or pad; target.action then stays None.
        target.kind = learn.learnAcceptsNote ? NoteTargetKind::LearnNote : NoteTargetKind::LearnNeedsControl;
        if (learn.learnAcceptsNote)
            target.action = learn.learnAction;
        return target;
    }
    if (learn.captureActive)
    {
        target.kind = NoteTargetKind::Capture;
        return target;
    }
    // An unset note is -1, hence the >= 0 tests here and below. When several entries match, the
    // earliest in the vector wins, even if a later one names the exact channel.
    for (const auto& bank : banks)
        if (bank.midiNote >= 0 && bank.midiNote == note && channelMatches (bank.midiChannel, channel))
        {
            target.kind = NoteTargetKind::BankNote;
            target.bankIndex = bank.index;
            return target;
        }
    // A pad without a file doesn't claim its note, which can then still reach a bound action.
    for (const auto& cart : carts)
        if (cart != nullptr && cart->filePath.isNotEmpty() && cart->midiNote >= 0 && cart->midiNote == note
            && channelMatches (cart->midiChannel, channel))
        {
            target.kind = NoteTargetKind::CartNote;
            target.cartId = cart->id;
            return target;
        }
    for (const auto& b : bindings)
        if (isButtonCcAction (b.action) && b.note >= 0 && b.note == note && channelMatches (b.channel, channel))
        {
            target.kind = NoteTargetKind::ActionNote;
            target.action = b.action;
            return target;
        }
    return target;
}

FocusKeyResult bankIndexForFocusKey (const std::vector<int>& bankKeys, int keyCode)
{
    // Learned keys of all Banks are tried before the default ones; 0 means the Bank has none.
    for (size_t i = 0; i < bankKeys.size(); ++i)
        if (bankKeys[i] != 0 && bankKeys[i] == keyCode)
            return { (int) i, true };
    // A Bank keeps its default F key only while it has no learned key. With keys {F3, 0, 0}, F3
    // selects index 0, F2 selects index 1, and F1 selects nothing but is still consumed below.
    for (int i = 0; i < 12 && i < (int) bankKeys.size(); ++i)
        if (bankKeys[(size_t) i] == 0 && juce::KeyPress::F1Key + i == keyCode)
            return { i, true };
    if (keyCode >= juce::KeyPress::F1Key && keyCode <= juce::KeyPress::F12Key)
        return { -1, true };
    return {};
}

std::set<juce::String> parseDisabledMidiInputs (const juce::String& text)
{
    std::set<juce::String> names;
    juce::StringArray lines;
    lines.addLines (text);
    for (const auto& line : lines)
        if (line.isNotEmpty())
            names.insert (line);
    return names;
}
} // namespace plinova
