/*
 * Builds the preset and custom key layouts and finds a key's pad position in one. Position i of a
 * layout is character i of its text, so the order of the characters decides which pad a key
 * belongs to.
 */
#include "settings/HotkeyLayout.h"

#include <cwctype>
#include <string_view>

namespace plinova
{
namespace
{
HotkeyLayout makePreset (const char* id, std::string_view name, const juce::String& keys)
{
    HotkeyLayout layout;
    layout.id = id;
    layout.displayName = juce::String::fromUTF8 (name.data(), (int) name.size());
    for (int i = 0; i < 24 && i < keys.length(); ++i)
        layout.keys[(size_t) i] = keys[i];
    return layout;
}
} // namespace

int HotkeyLayout::indexOfKey (const juce::KeyPress& key, const HotkeyLayout& layout)
{
    const auto code = (juce::juce_wchar) std::towlower ((wint_t) key.getKeyCode());
    // Empty positions are skipped, so code 0 never matches, and a key entered twice gives its
    // first position.
    for (int i = 0; i < 24; ++i)
        if (layout.keys[(size_t) i] != 0 && layout.keys[(size_t) i] == code)
            return i;
    return -1;
}

HotkeyLayout makeCustomHotkeyLayout (const juce::String& text)
{
    HotkeyLayout layout;
    layout.id = "custom";
    layout.displayName = "Custom";
    const auto lower = text.toLowerCase();
    // A short text leaves the remaining positions at 0; "q e" fills positions 0 and 2 only.
    for (int i = 0; i < 24 && i < lower.length(); ++i)
        layout.keys[(size_t) i] = lower[i] == ' ' ? 0 : lower[i];
    return layout;
}

const std::vector<HotkeyLayout>& hotkeyPresets()
{
    // Built on first use and kept for the rest of the run, so references to a preset stay valid.
    // The AZERTY string is decoded as UTF-8 so that each non-ASCII key takes one position.
    static const std::vector<HotkeyLayout> presets {
        makePreset ("qwerty", "QWERTY", "qwertyasdfghzxcvbn123456"),
        makePreset ("azerty", "AZERTY (FR/BE)", juce::String (juce::CharPointer_UTF8 ("azertyqsdfghwxcvbn&\xc3\xa9\"'(\xc2\xa7"))),
        makePreset ("dvorak", "Dvorak", "',.pyfaoeuid;qjkxb123456"),
    };
    return presets;
}

const HotkeyLayout& findHotkeyPreset (const juce::String& id)
{
    for (const auto& preset : hotkeyPresets())
        if (preset.id == id)
            return preset;
    return hotkeyPresets().front();
}
} // namespace plinova
