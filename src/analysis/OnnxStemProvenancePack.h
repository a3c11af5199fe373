#pragma once

#include "analysis/OnnxStemModelManifest.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// The program's fixed record of one stem model candidate it knows by name: what
// a manifest must declare before the model is admitted under this pack.
struct OnnxStemProvenancePack
{
    juce::String packId;
    juce::String modelId;
    juce::String modelName;
    juce::String modelVersion;
    juce::String modelFileName;
    juce::String sourceUrl;
    juce::String evaluationStatus;
    juce::String rationaleText;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    juce::String runtimeContract { kOnnxStemWaveformContract };
    juce::String inputTensorName;
    int32_t inputTensorRank = 0;
    bool inputDynamicBatch = false;
    bool inputDynamicChannels = false;
    bool inputDynamicFrames = false;
    int32_t outputTensorRank = 0;
    juce::StringArray outputTensorNames;
    juce::StringArray outputStems;
    int32_t spectrogramChannels = 0;      // 0 = not checked
    int32_t spectrogramFrequencyBins = 0;
    int32_t spectrogramTimeBins = 0;
    bool outputNamesAreStems = true;
    bool requireLocalAdmission = false;
    bool requireModelBytes = false;
    bool allowExternalData = false;
};

inline constexpr const char* kUvrMdxAdapterLocalAdmissionPackId = "plinova.uvr-mdxnet-9482.mdx-adapter-local-admission.v1";

// The built-in packs, each built once on first use and kept for the program's life.
const OnnxStemProvenancePack& uvrMdxEvalPack();
const OnnxStemProvenancePack& uvrMdxLocalAdmissionPack();
const OnnxStemProvenancePack& uvrMdxAdapterEvalPack();
const OnnxStemProvenancePack& uvrMdxAdapterLocalAdmissionPack();

// Parses the manifest with every check and then compares it with the pack.
OnnxStemModelLoadResult loadOnnxStemModelForPack (const juce::File& manifestFile,
                                                  const OnnxStemProvenancePack& pack,
                                                  const OnnxStemModelLimits& limits);
OnnxStemModelLoadResult loadOnnxStemModelForPack (const juce::File& manifestFile,
                                                  const OnnxStemProvenancePack& pack);
} // namespace plinova
