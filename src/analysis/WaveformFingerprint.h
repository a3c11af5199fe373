#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// "size:" + the file's size in bytes + "|mtime:" + its modification time in
// milliseconds + "|dur:" + the duration in milliseconds.
juce::String waveformFingerprint (const juce::File& file, int64_t durationMs);
} // namespace plinova
