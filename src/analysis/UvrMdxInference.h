#pragma once

#include "analysis/OnnxStemInferenceBackend.h"
#include "analysis/UvrMdxSpectrogram.h"

#include <functional>
#include <vector>

namespace plinova
{
inline constexpr const char* kUvrMdxSpectrogramContract = "plinova.onnx.stem.uvr-mdx-spectrogram.v1";

// What a separation produces: "vocals" and "instrumental", each {1, 2, frames}.
struct UvrMdxSeparation
{
    OnnxRuntimeStemOutputTensor vocals;
    OnnxRuntimeStemOutputTensor instrumental;
    uint64_t fullScaleRiskCount = 0;
};

using UvrMdxModelCallback = std::function<bool (const OnnxRuntimeStemInputTensor&, std::vector<OnnxRuntimeStemOutputTensor>&,
                                                juce::String&, const IngestAnalysisCancel&)>;
using FullScaleRiskReporter = std::function<void (uint64_t)>;

// Runs a UVR MDX spectrogram model over the request's source and publishes the
// vocals and the instrumental (source minus vocals). A model without local
// admission is only run once on silence to prove its contract, then refused.
bool runUvrMdxInference (OnnxRuntimeStemExecutionSession& session, const OnnxStemInferenceRequest& request,
                         const juce::File& outputDirectory, juce::String& error, const IngestAnalysisCancel& cancel,
                         const FullScaleRiskReporter& reporter);

bool checkUvrMdxContract (const OnnxRuntimeStemContract& contract, const OnnxStemInferenceRequest& request,
                          juce::String& error);
bool checkUvrMdxTensorInfo (const OnnxRuntimeStemTensorInfo& info, const juce::String& expectedName,
                            const OnnxStemInferenceRequest& request, const juce::String& label, juce::String& error);
bool checkUvrMdxTensorDims (const std::vector<int64_t>& dims, const OnnxStemInferenceRequest& request,
                            const juce::String& label, juce::String& error);
std::vector<int64_t> makeUvrMdxShape (const OnnxStemModelAdmission& model);
bool prepareUvrMdxProbeInput (const OnnxStemInferenceRequest& request, OnnxRuntimeStemInputTensor& input,
                              juce::String& error, const IngestAnalysisCancel& cancel);
bool validateUvrMdxRunOutputs (const std::vector<OnnxRuntimeStemOutputTensor>& outputs,
                               const OnnxStemInferenceRequest& request, juce::String& error);
bool processUvrMdx (const UvrMdxProcessorConfig& config, const juce::File& source, const UvrMdxModelCallback& model,
                    UvrMdxSeparation& result, juce::String& error, const IngestAnalysisCancel& cancel);

// a x b; false on unsigned 64-bit overflow.
bool checkedProduct (uint64_t a, uint64_t b, uint64_t& product);
// The product of a shape's dimensions; false for an empty shape, a dimension
// below 1 or an overflow.
bool shapeElementCount (const std::vector<int64_t>& shape, uint64_t& count);
} // namespace plinova
