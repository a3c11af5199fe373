/*
 * Splits a multi-line setting into a set of names, so repeated lines collapse into one entry.
 */
#include "cartwall/MidiBindings.h"

namespace plinova
{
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
