#pragma once

#include "analysis/ImportAudioAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace plinova
{
// A file may end this many frames short of its expected length.
constexpr int64_t kImportAnalysisShortfallFrames = 16384;

// Reads the file once, from start to end, block by block, and feeds each
// block to the waveform peak accumulator (channels 1 and 2 mixed), the
// silence detector (up to 33,554,432 samples) and the loudness meter (all
// channels). totalFrames is the exact length the caller established; any
// length is taken. A read that fails part-way keeps its longest readable
// prefix; the file is accepted when at most 16384 frames and at most three
// quarters are missing. cancelProbe (may be empty) is asked before every
// block; cancelling gives a result that is not ok. A result that is not ok
// says why in `failure`. Touches no shared state; the block buffer and the
// peak budget do not grow with the file's length.
ImportAudioAnalysis analyseImportedAudio (juce::AudioFormatReader& reader, int64_t totalFrames,
                                          const std::function<bool()>& cancelProbe);
} // namespace plinova
