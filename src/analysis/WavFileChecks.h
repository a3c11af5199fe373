#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// True when the file starts with a RIFF/WAVE (or RF64/BW64) header whose
// chunks can be walked to a "fmt " chunk and a "data" chunk inside the file.
bool validateRiffWaveHeader (const juce::File& file);

// The exact number of sample frames of a WAVE file's "data" chunk (its size,
// limited to the bytes the file holds, over the block align of "fmt "); -1
// when the chunks cannot be walked.
int64_t countWavDataFrames (const juce::File& file);
} // namespace plinova
