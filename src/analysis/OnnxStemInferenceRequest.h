#pragma once

#include "analysis/OnnxStemModelManifest.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// One separation asked of the stem back end: the admitted model and the source.
struct OnnxStemInferenceRequest
{
    OnnxStemModelAdmission model;
    juce::File source;
    juce::StringArray requestedStems;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t frames = 0; // per channel
};

// One tensor as a loaded model declares it; -1 marks a dynamic dimension.
struct OnnxRuntimeStemTensorInfo
{
    juce::String name;
    int32_t elementType = 0; // ONNX element type code; 1 is 32-bit float
    std::vector<int64_t> dimensions;
};

inline constexpr int32_t kOnnxTensorElementFloat = 1;

struct OnnxRuntimeStemContract
{
    std::vector<OnnxRuntimeStemTensorInfo> inputs;
    std::vector<OnnxRuntimeStemTensorInfo> outputs;
};

// Planar samples: all of the first channel, then all of the next.
struct OnnxRuntimeStemInputTensor
{
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t frames = 0;
    std::vector<int64_t> shape;
    std::vector<float> samples;
};

struct OnnxRuntimeStemOutputTensor
{
    juce::String name;
    int32_t channels = 0;
    int64_t frames = 0;
    std::vector<int64_t> shape;
    std::vector<float> samples;
};
} // namespace plinova
