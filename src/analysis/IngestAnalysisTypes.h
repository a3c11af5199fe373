#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace plinova
{
// How a producer's output is stored by the media library.
enum class IngestAnalysisOutputClass : int32_t
{
    Scalar = 0,    // media_analysis.scalar_json
    Regions = 1,   // media_analysis_regions.regions_json
    Artifacts = 2  // media_artifacts.artifact_path
};

// Anything but Ready or Canceled publishes as Failed.
enum class IngestAnalysisStatus : int32_t
{
    Ready = 1,
    Failed = 2,
    Canceled = 3
};

// Asked by producers at their cancel points; an empty predicate never cancels.
using IngestAnalysisCancel = std::function<bool()>;

bool isCancelRequested (const IngestAnalysisCancel& cancel);

// One analysis as a producer declares it. The id is the registry key.
struct IngestAnalysisDescriptor
{
    juce::String id;
    int32_t version = 0;
    IngestAnalysisOutputClass outputClass = IngestAnalysisOutputClass::Scalar;
    juce::String displayName;
};

// A non-empty id and display name and a version above 0.
bool isValidIngestAnalysisDescriptor (const IngestAnalysisDescriptor& descriptor);

// One scheduled analysis.
struct IngestAnalysisJob
{
    juce::String mediaAssetId;
    juce::String mediaPath;
    juce::String producerId;
    int64_t generation = 0;
    int64_t inputBytes = -1;     // -1: the file did not exist when queued
    int64_t inputModifiedMs = 0; // ms since 1970; 0 when the file did not exist

    // Size and modification time of the media file when it exists as a file;
    // otherwise both stay as they are.
    void captureInputIdentity();
};

// What a producer returns.
struct IngestAnalysisOutput
{
    IngestAnalysisStatus status = IngestAnalysisStatus::Failed;
    IngestAnalysisOutputClass outputClass = IngestAnalysisOutputClass::Scalar;
    juce::String scalarJson;
    juce::String regionsJson;
    juce::String artifactPath;       // for artifacts: the staging directory until publication
    bool hasStagedArtifact = false;
    juce::String artifactRoot;       // root of the store owning the staging directory
    juce::StringArray requiredFiles;
    int64_t artifactByteBudget = 0;  // 0 or less: no eviction
    juce::String error;

    // Deletes the staging directory through the store of artifactRoot when
    // this output holds one; otherwise does nothing.
    void discardStagedArtifact();
};

IngestAnalysisOutput makeReadyScalarOutput (const juce::String& json);
IngestAnalysisOutput makeFailedOutput (const juce::String& error);
IngestAnalysisOutput makeCanceledOutput (const juce::String& error);

// One published row as read back.
struct IngestAnalysisResultRow
{
    juce::String mediaAssetId;
    juce::String producerId;
    int32_t producerVersion = 0;
    juce::String value; // scalar JSON, regions JSON or artifact path
};

// A pluggable analysis. analyse runs on the scheduler's thread, never under
// the registry's or the scheduler's lock, and must not throw.
class IngestAnalysisProducer
{
public:
    virtual ~IngestAnalysisProducer() = default;
    // The same every time.
    virtual IngestAnalysisDescriptor descriptor() const = 0;
    virtual IngestAnalysisOutput analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel) = 0;
};
} // namespace plinova
