#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// One external data file a stem model manifest binds to its model.
struct OnnxStemExternalDataBlob
{
    juce::String path;         // as written in the manifest, trimmed
    juce::File file;
    juce::String resolvedPath;
    int64_t bytes = 0;
    juce::String sha256;       // lower case
    bool verified = false;     // its SHA-256 was computed and matched
};

// The manifest beside a stem model, as parsed. The licence flags start at the
// refusing values so a half-read manifest never admits anything.
struct OnnxStemModelManifest
{
    juce::String provenancePackId;
    juce::String modelId;
    juce::String modelName;
    juce::String modelVersion;
    juce::String sourceUrl;
    juce::String localProvenance;
    juce::String evaluationStatus;
    juce::String evaluationRationale;
    juce::String sourceEvidence;
    juce::String licenseEvidence;
    juce::String hashEvidence;
    bool localOperatorApproved = false;
    juce::String licenseId;
    juce::String licenseName;
    bool redistributionAllowed = false;
    bool commercialUseAllowed = false;
    bool researchOnly = true;
    bool noncommercialOnly = true;
    bool gplFamily = true;
    juce::File modelFile;
    int64_t modelBytes = 0;
    juce::String modelSha256;
    juce::Array<OnnxStemExternalDataBlob> externalDataBlobs;
    int32_t expectedSampleRate = 0;
    int32_t expectedChannels = 0;
    juce::String runtimeContract;
    juce::String inputTensorName;
    int32_t inputTensorRank = 0;
    bool inputDynamicBatch = false;
    bool inputDynamicChannels = false;
    bool inputDynamicFrames = false;
    int32_t outputTensorRank = 0;
    juce::StringArray expectedOutputTensorNames;
    juce::StringArray expectedOutputStems;
    int32_t spectrogramChannels = 0;
    int32_t spectrogramFrequencyBins = 0;
    int32_t spectrogramTimeBins = 0;
};

// Budgets and switches of a manifest parse.
struct OnnxStemModelLimits
{
    int64_t maxManifestBytes = 1048576;
    int64_t maxModelBytes = 1073741824;
    int64_t maxBlobBytes = 1073741824;
    int64_t maxTotalBlobBytes = 4294967296LL;
    bool verifyHashes = true;
    IngestAnalysisCancel cancel;
};

// The only form in which the stem back end accepts a model.
struct OnnxStemModelAdmission
{
    juce::File manifestFile;
    juce::String manifestPath;
    juce::String provenancePackId;
    juce::String modelId;
    juce::String modelName;
    juce::String modelVersion;
    juce::String sourceUrl;
    juce::String localProvenance;
    juce::String evaluationStatus;
    juce::String evaluationRationale;
    juce::String sourceEvidence;
    juce::String licenseEvidence;
    juce::String hashEvidence;
    bool localOperatorApproved = false;
    bool evaluationOnly = false;
    juce::String licenseId;
    juce::String licenseName;
    bool redistributionAllowed = false;
    bool commercialUseAllowed = false;
    bool researchOnly = true;
    bool noncommercialOnly = true;
    bool gplFamily = true;
    juce::File modelFile;
    juce::String modelPath;
    int64_t modelBytes = 0;    // the measured size
    juce::String modelSha256;
    bool sha256Verified = false;
    bool localAdmission = false;
    juce::Array<OnnxStemExternalDataBlob> externalDataBlobs;
    int32_t expectedSampleRate = 0;
    int32_t expectedChannels = 0;
    juce::String runtimeContract;
    juce::String inputTensorName;
    int32_t inputTensorRank = 0;
    bool inputDynamicBatch = false;
    bool inputDynamicChannels = false;
    bool inputDynamicFrames = false;
    int32_t outputTensorRank = 0;
    juce::StringArray expectedOutputTensorNames;
    juce::StringArray expectedOutputStems;
    int32_t spectrogramChannels = 0;
    int32_t spectrogramFrequencyBins = 0;
    int32_t spectrogramTimeBins = 0;
};

// A failed result carries only the error.
struct OnnxStemModelLoadResult
{
    bool ok = false;
    juce::String error;
    OnnxStemModelManifest manifest;
    OnnxStemModelAdmission admission;
};

inline constexpr const char* kOnnxStemManifestSchema = "plinova.onnx.stem-model.v1";
inline constexpr const char* kOnnxStemWaveformContract = "plinova.onnx.stem.waveform-stems.v1";

OnnxStemModelAdmission buildOnnxStemModelAdmission (const juce::File& manifestFile,
                                                    const OnnxStemModelManifest& manifest,
                                                    int64_t measuredModelBytes,
                                                    bool sha256Verified);

// Every check a model must pass before it may be opened. Nothing throws and
// nothing is written; the first failing step gives the error.
OnnxStemModelLoadResult parseOnnxStemModelManifest (const juce::File& manifestFile,
                                                    const OnnxStemModelLimits& limits,
                                                    bool allowTwoStemOutput);
OnnxStemModelLoadResult parseOnnxStemModelManifest (const juce::File& manifestFile, bool allowTwoStemOutput);
OnnxStemModelLoadResult parseOnnxStemModelManifest (const juce::File& manifestFile);

// The external_data_blobs list of a parsed manifest object; an empty text on success.
juce::String parseExternalDataBlobs (const juce::var& manifestObject, const juce::File& manifestFile,
                                     const OnnxStemModelLimits& limits,
                                     juce::Array<OnnxStemExternalDataBlob>& blobsOut);

// Readers over a parsed manifest object. Texts are trimmed; a value that is not
// a string or is longer than 4096 characters reads as empty.
juce::String readManifestString (const juce::var& object, const juce::Identifier& key);
// False when absent or not a boolean.
bool readManifestBool (const juce::var& object, const juce::Identifier& key, bool& out);
// False when absent, not an integer (a fraction is refused) or outside 1..2^31-1.
bool readPositiveInt (const juce::var& object, const juce::Identifier& key, int32_t& out);
// False when absent, not an integer or not above 0.
bool readPositiveInt64 (const juce::var& object, const juce::Identifier& key, int64_t& out);
// True when absent (list left empty); false when not an array of non-empty texts
// of at most 4096 characters.
bool readOptionalStringList (const juce::var& object, const juce::Identifier& key, juce::StringArray& out);
} // namespace plinova
