#include "settings/HotkeyLayout.h"

namespace plinova
{
HotkeyLayout makeCustomHotkeyLayout (const juce::String& text)
{
    HotkeyLayout layout;
    layout.id = "custom";
    layout.displayName = "Custom";
    const auto lower = text.toLowerCase();
    for (int i = 0; i < 24 && i < lower.length(); ++i)
        layout.keys[(size_t) i] = lower[i] == ' ' ? 0 : lower[i];
    return layout;
}
} // namespace plinova
