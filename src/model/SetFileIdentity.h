#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The identity of a Set file as it holds it after a write.
struct SetFileIdentity
{
    juce::String stableSetId;
    juce::String contentFingerprint;
    juce::String sourcePackageId;
    juce::String displayName;
};
} // namespace plinova
