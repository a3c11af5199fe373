/*
 * Checks a key press for the chord; the key code is upper-cased so 'd' matches as well.
 */
#include "residency/PreloadDemoteQaChord.h"

namespace plinova
{
bool isPreloadDemoteQaChord (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isCtrlDown() && mods.isAltDown() && mods.isShiftDown()
        && juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) == 'D';
}
} // namespace plinova
