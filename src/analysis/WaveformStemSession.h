#pragma once

#include "analysis/OnnxStemInferenceBackend.h"
#include "analysis/UvrMdxInference.h"

#include <memory>

namespace plinova
{
// The session a working factory returns around one loaded model: UVR MDX
// spectrogram models go through the MDX adapter, every other model takes the
// decoded audio and returns one audio tensor per stem.
std::shared_ptr<OnnxRuntimeStemSession> makeLoadedOnnxRuntimeStemSession (std::shared_ptr<OnnxRuntimeStemExecutionSession> session,
                                                                          FullScaleRiskReporter reporter);

// Writes "UVR MDX full-scale risk samples: <count>" to the program's log.
void logFullScaleRiskSamples (uint64_t count);

bool usesUvrMdxContract (const OnnxStemInferenceRequest& request);
bool checkWaveformStemContract (const OnnxRuntimeStemContract& contract, const OnnxStemInferenceRequest& request,
                                juce::String& error);
bool checkStemTensorInfo (const OnnxRuntimeStemTensorInfo& info, const juce::String& expectedName, int32_t rank,
                          int64_t channels, int64_t frames, const juce::String& label, juce::String& error);
bool checkStemTensorDims (const std::vector<int64_t>& dims, int64_t channels, int64_t frames, const juce::String& label,
                          juce::String& error);
// Decodes the whole source into planar samples. Refuses, before allocating, a
// source whose two in-memory copies (buffer and tensor) would pass 640 MiB.
bool bindWaveformInputTensor (const OnnxStemInferenceRequest& request, OnnxRuntimeStemInputTensor& input,
                              juce::String& error, const IngestAnalysisCancel& cancel);
bool validateWaveformStemOutputs (const std::vector<OnnxRuntimeStemOutputTensor>& outputs,
                                  const OnnxStemInferenceRequest& request, juce::String& error);
// channels x frames when both are at least 1 and the product fits 64 bits.
bool checkedSampleCount (int64_t channels, int64_t frames, uint64_t& count);
// Neither infinite nor NaN.
bool isFiniteSample (float sample);

// The most the two decoded copies of a waveform source may take together.
inline constexpr int64_t kWaveformStemTensorBudgetBytes = 671088640;
} // namespace plinova
