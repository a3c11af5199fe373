#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace plinova
{
// True when the file exists as a regular file and, for ".wav" and ".bwf",
// its RIFF/RF64 chunk walk validates; other existing files pass.
bool isAnalysableAudioFile (const juce::File& file);

// The exact frame count of a ".wav" or ".bwf" file from its chunk walk (fmt,
// data, ds64). False when the walk fails. The reader is not consulted for the
// count; it may be null.
bool readExactWavFrameCount (const juce::File& file, const juce::AudioFormatReader* reader, int64_t& countOut);
} // namespace plinova
