#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A random version-4 UUID in its 36-character dashed lower-case form, drawn
// from the system's cryptographic random source.
juce::String makeRandomUuid();
} // namespace plinova
