#pragma once

#include "analysis/IngestAnalysisLibrary.h"

#include <optional>

namespace plinova
{
// Reads published READY rows of the media library; an artifact row only while
// its path still resolves.
class IngestAnalysisResultReader
{
public:
    explicit IngestAnalysisResultReader (const IngestAnalysisLibrary& library) : library_ (library) {}

    std::optional<IngestAnalysisResultRow> readScalar (const juce::String& mediaAssetId, const juce::String& producerId,
                                                       int32_t producerVersion) const;
    std::optional<IngestAnalysisResultRow> readRegions (const juce::String& mediaAssetId, const juce::String& producerId,
                                                        int32_t producerVersion) const;
    std::optional<IngestAnalysisResultRow> readArtifact (const juce::String& mediaAssetId, const juce::String& producerId,
                                                         int32_t producerVersion) const;

private:
    const IngestAnalysisLibrary& library_;
};
} // namespace plinova
