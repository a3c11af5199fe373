/*
 * Converts controller bindings to and from their settings text, and turns actions, notes, channels
 * and key descriptions into display strings. Nothing here keeps state, so the calls may come in
 * any order. The parser uses the continuous-action test to decide whether a binding may keep its
 * note.
 */
#include "cartwall/midi/MidiBindingText.h"

namespace plinova
{
const char* ccActionName (CcAction action) noexcept
{
    // Indexed by the enum value, so a new CcAction needs an entry at its own position and a higher
    // limit in the check below.
    static const char* const names[] = { "(no action)", "Master volume", "Stop cue pads", "Panic",
                                         "Select bank 1", "Select bank 2", "Select bank 3", "Select bank 4",
                                         "Select bank 5", "Select bank 6", "Select bank 7", "Select bank 8",
                                         "Phone volume", "Next bank", "Previous bank", "Deck play / pause",
                                         "Deck cue", "Deck stop", "Deck tempo", "Deck volume" };
    const int index = (int) action;
    return index >= 0 && index < 20 ? names[index] : "?";
}

bool isContinuousCcAction (CcAction action) noexcept
{
    return action == CcAction::MasterVolume || action == CcAction::PhoneVolume || action == CcAction::DeckTempo
           || action == CcAction::DeckVolume;
}

bool isButtonCcAction (CcAction action) noexcept
{
    const int a = (int) action;
    // The two ranges leave out None and the continuous actions 1, 12, 18 and 19; an enum value
    // inserted in the middle would shift them.
    return (a >= 2 && a <= 11) || (a >= 13 && a <= 17);
}

std::vector<CcBinding> parseMidiBindings (const juce::String& text)
{
    std::vector<CcBinding> out;
    for (const auto& piece : juce::StringArray::fromTokens (text, ";", {}))
    {
        if (piece.isEmpty())
            continue;
        const auto fields = juce::StringArray::fromTokens (piece, ",", {});
        if (fields.size() < 3)
            continue;
        CcBinding b;
        b.action = (CcAction) fields[0].getIntValue();
        b.channel = fields[1].getIntValue();
        b.controller = fields[2].getIntValue();
        b.note = fields.size() > 3 ? fields[3].getIntValue() : -1;
        // A level can't be driven by a note. An entry with only a note, such as "1,0,-1,36", is
        // left without any input and dropped below.
        if (isContinuousCcAction (b.action))
            b.note = -1;
        // A binding has one input and the controller wins: "4,1,20,36" becomes CC 20 with note -1.
        if (b.controller >= 0 && b.note >= 0)
            b.note = -1;
        // Compares with kept bindings only, so the first usable entry for an action wins and an
        // unusable one doesn't block a later one.
        const bool seen = std::any_of (out.begin(), out.end(), [&] (const CcBinding& o) { return o.action == b.action; });
        if (b.action != CcAction::None && (b.controller >= 0 || b.note >= 0) && ! seen)
            out.push_back (b);
    }
    return out;
}

juce::String serialiseMidiBindings (const std::vector<CcBinding>& bindings)
{
    juce::String text;
    for (const auto& b : bindings)
    {
        if (b.action == CcAction::None || (b.controller < 0 && b.note < 0))
            continue;
        text << (int) b.action << "," << b.channel << "," << b.controller << "," << b.note << ";";
    }
    return text;
}

std::pair<juce::String, juce::String> splitNumpadKeyName (const juce::String& keyDescription)
{
    if (keyDescription.startsWithIgnoreCase ("numpad "))
        return { keyDescription.substring (7).trim(), "NUM PAD" };
    return { keyDescription, {} };
}

juce::String midiNoteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Clamping keeps the table index valid. Note 61 gives names[1] and 61 / 12 - 2 = 3, so "C#3".
    const int n = juce::jlimit (0, 127, note);
    return juce::String (names[n % 12]) + juce::String (n / 12 - 2);
}

juce::String midiChannelText (int channel)
{
    return channel == 0 ? juce::String ("any ch") : "ch " + juce::String (channel);
}
} // namespace plinova
