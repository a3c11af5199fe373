#pragma once

#include "analysis/IngestAnalysisTypes.h"

namespace plinova
{
struct IngestAnalysisResult;

// What the ingest analysis framework needs of the media library: the analysis
// tables' publication and READY readers, and the test that a job's input is
// still the asset's file. Writes happen on the message thread only.
class IngestAnalysisLibrary
{
public:
    virtual ~IngestAnalysisLibrary() = default;

    virtual bool publishAnalysisReady (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                       int32_t outputClass, const juce::String& scalarJson, const juce::String& regionsJson,
                                       const juce::String& artifactPath) = 0;
    virtual bool publishAnalysisFailed (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                        int32_t outputClass, const juce::String& error) = 0;
    virtual bool publishAnalysisCanceled (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                          int32_t outputClass, const juce::String& error) = 0;
    virtual bool readAnalysisScalar (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                     IngestAnalysisResultRow& out) const = 0;
    virtual bool readAnalysisRegions (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                      IngestAnalysisResultRow& out) const = 0;
    virtual bool readAnalysisArtifact (const juce::String& assetId, const juce::String& producerId, int32_t producerVersion,
                                       IngestAnalysisResultRow& out) const = 0;
    // True only while the result's media path is the file of one of the
    // asset's variants and still has the size and time captured at queueing.
    virtual bool isAnalysisInputCurrent (const IngestAnalysisResult& result) const = 0;
};
} // namespace plinova
