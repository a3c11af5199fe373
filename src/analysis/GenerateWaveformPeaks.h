#pragma once

#include "analysis/WaveformPeaks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plinova
{
// Places frames from `startFrame` at the start of the buffer; returns how many
// (0 or less for none).
using WaveformBlockReader = std::function<int (int64_t startFrame, juce::AudioBuffer<float>& buffer)>;

// The peak sets of a file read block by block (65536 frames), mixing
// `channels` channels to mono. A reader that stops part-way leaves the rest of
// the bins empty; one that gives nothing at the start fails.
WaveformPeaksResult generateWaveformPeaks (const WaveformBlockReader& readBlock, int64_t totalFrames, int sampleRate,
                                           int channels);

// The same over an open reader (totalFrames <= 0: the reader's length),
// mixing its first two channels.
WaveformPeaksResult generateWaveformPeaks (juce::AudioFormatReader& reader, int64_t totalFrames);
} // namespace plinova
