#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The system's own words for an errno value, safe to call from any thread.
juce::String systemErrorText (int error);
} // namespace plinova
