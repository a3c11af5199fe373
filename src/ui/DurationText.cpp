#include "ui/DurationText.h"

#include <cmath>

namespace plinova
{
juce::String minutesSecondsText (juce::int64 milliseconds)
{
    const auto whole = juce::jmax ((juce::int64) 0, milliseconds) / 1000;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String minutesSecondsText (double seconds)
{
    // Beyond this many seconds (a few hundred million years) the text says nothing useful anyway.
    constexpr double longest = 1.0e13;
    if (! std::isfinite (seconds) || seconds <= 0.0)
        return minutesSecondsText ((juce::int64) 0);
    return minutesSecondsText ((juce::int64) std::llround (juce::jmin (seconds, longest) * 1000.0));
}
} // namespace plinova
