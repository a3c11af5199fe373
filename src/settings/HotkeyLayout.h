#pragma once

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace plinova
{
// A keyboard layout of the 24 pad positions: lower-case key codes, 0 empty.
struct HotkeyLayout
{
    juce::String id;
    juce::String displayName;
    std::array<juce::juce_wchar, 24> keys {};

    // The pad position 0-23 of the key (its code lower-cased), or -1.
    static int indexOfKey (const juce::KeyPress& key, const HotkeyLayout& layout);
};

// id "custom", name "Custom", from the first 24 characters of the text,
// lower-cased; a space gives an empty position.
HotkeyLayout makeCustomHotkeyLayout (const juce::String& text);

// "qwerty", "azerty" and "dvorak".
const std::vector<HotkeyLayout>& hotkeyPresets();
// The preset with that id, else the first.
const HotkeyLayout& findHotkeyPreset (const juce::String& id);
} // namespace plinova
