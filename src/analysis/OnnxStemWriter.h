#pragma once

#include "analysis/OnnxStemInferenceRequest.h"

#include <vector>

namespace plinova
{
// Publishes one 32-bit float WAV per output tensor into the staging directory,
// all at once: either every stem file is there or the directory stays empty.
// The files are written into a sibling "<staging>.ort-write-<uuid>" first.
bool writeStemOutputs (const std::vector<OnnxRuntimeStemOutputTensor>& outputs, const OnnxStemInferenceRequest& request,
                       const juce::File& stagingDirectory, juce::String& error);

// One stem as a 32-bit IEEE float WAV, planar samples written as they are.
bool writeStemWav (const juce::File& target, const OnnxRuntimeStemOutputTensor& tensor, int32_t sampleRate,
                   juce::String& error);

// Each stem name followed by ".wav", in order.
juce::StringArray stemOutputFileNames (const juce::StringArray& stems);

// frames x channels x 4 when both are above 0 and the count fits; else false and 0.
bool floatSampleBytes (int64_t frames, int64_t channels, int64_t& bytes);
} // namespace plinova
