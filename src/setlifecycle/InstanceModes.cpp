/*
 * Converts three enums to text and back through one table per enum. A value is the index of its
 * text, so a single pair of templates serves all three and both directions agree.
 */
#include "setlifecycle/InstanceModes.h"

#include <array>

namespace plinova
{
namespace
{
// The order must follow the enum values: PlaybackOnly is 2 and finds its text at index 2. Moving
// an entry would change what existing texts mean.
constexpr std::array<const char*, 7> modeTexts { "normal", "read_only", "playback_only", "emergency",
                                                 "protected", "edit_copy", "monitor_only" };
constexpr std::array<const char*, 5> actionTexts { "independent", "status_only", "stop_others",
                                                   "pause_others", "duck_others" };
constexpr std::array<const char*, 3> levelTexts { "normal", "protected", "emergency" };

template <size_t N>
juce::String textOf (const std::array<const char*, N>& texts, int value)
{
    // The range check comes before the cast to size_t, so -1 or 7 in the mode table selects index
    // 0.
    return texts[value >= 0 && value < (int) N ? (size_t) value : 0];
}

template <size_t N>
int valueOf (const std::array<const char*, N>& texts, const juce::String& text)
{
    // For example, "stop_others" matches at index 2, which casts to StopOthers.
    for (size_t i = 0; i < N; ++i)
        if (text == texts[i])
            return (int) i;
    return 0;
}
} // namespace

juce::String instanceModeText (InstanceMode mode) { return textOf (modeTexts, (int) mode); }
InstanceMode parseInstanceMode (const juce::String& text) { return (InstanceMode) valueOf (modeTexts, text); }

juce::String coordinationActionText (CoordinationAction action) { return textOf (actionTexts, (int) action); }
CoordinationAction parseCoordinationAction (const juce::String& text) { return (CoordinationAction) valueOf (actionTexts, text); }

juce::String protectionLevelText (InstanceProtectionLevel level) { return textOf (levelTexts, (int) level); }
InstanceProtectionLevel parseProtectionLevel (const juce::String& text) { return (InstanceProtectionLevel) valueOf (levelTexts, text); }
} // namespace plinova
