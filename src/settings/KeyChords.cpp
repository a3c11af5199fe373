/*
 * Decides when two key presses count as the same chord and which chords are reserved. Both string
 * overloads parse the description into a KeyPress and hand it to the KeyPress overloads, so one
 * set of rules serves both forms.
 */
#include "settings/KeyChords.h"

namespace plinova
{
namespace
{
constexpr int extendedKeyCodes = 0x10000;

// Folds case for character codes only: 'n' (110) becomes 'N' (78), while 0, negative codes and
// codes from 0x10000 up pass through unchanged.
int comparableCode (int code) noexcept
{
    return code > 0 && code < extendedKeyCodes ? (int) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code) : code;
}

bool ctrlDown (const juce::ModifierKeys& mods) noexcept
{
    // JUCE gives Command and Ctrl the same flag except on macOS, where this lets either key count.
    return mods.isCtrlDown() || mods.isCommandDown();
}
} // namespace

bool keyChordEquals (const juce::KeyPress& a, const juce::KeyPress& b) noexcept
{
    const int code = comparableCode (a.getKeyCode());
    if (code != comparableCode (b.getKeyCode()))
        return false;
    const auto ma = a.getModifiers();
    const auto mb = b.getModifiers();
    if (ctrlDown (ma) != ctrlDown (mb) || ma.isAltDown() != mb.isAltDown())
        return false;
    const bool shiftCounts = code == 0 || code >= extendedKeyCodes;
    return ! shiftCounts || ma.isShiftDown() == mb.isShiftDown();
}

bool keyChordEquals (const juce::String& a, const juce::String& b)
{
    return keyChordEquals (juce::KeyPress::createFromDescription (a), juce::KeyPress::createFromDescription (b));
}

bool isReservedKeyChord (const juce::KeyPress& key) noexcept
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::escapeKey)
        return true;
    const auto mods = key.getModifiers();
    const int letter = comparableCode (code);
    if (ctrlDown (mods) && ! mods.isAltDown() && (letter == 'N' || letter == 'O' || letter == 'S'))
        return true;
    return ctrlDown (mods) && mods.isAltDown() && mods.isShiftDown() && (letter == 'I' || letter == 'D');
}

bool isReservedKeyChord (const juce::String& keyDescription)
{
    // An empty description means no chord, so it is never reserved.
    return keyDescription.isNotEmpty() && isReservedKeyChord (juce::KeyPress::createFromDescription (keyDescription));
}
} // namespace plinova
