#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace plinova
{
// A keyboard layout of the 24 pad positions: lower-case key codes, 0 empty.
struct HotkeyLayout
{
    juce::String id;
    juce::String displayName;
    std::array<juce::juce_wchar, 24> keys {};
};

// id "custom", name "Custom", from the first 24 characters of the text,
// lower-cased; a space gives an empty position.
HotkeyLayout makeCustomHotkeyLayout (const juce::String& text);
} // namespace plinova
