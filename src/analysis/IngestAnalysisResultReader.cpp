#include "analysis/IngestAnalysisResultReader.h"

namespace plinova
{
std::optional<IngestAnalysisResultRow> IngestAnalysisResultReader::readScalar (const juce::String& mediaAssetId,
                                                                               const juce::String& producerId,
                                                                               int32_t producerVersion) const
{
    IngestAnalysisResultRow row;
    if (library_.readAnalysisScalar (mediaAssetId, producerId, producerVersion, row))
        return row;
    return std::nullopt;
}

std::optional<IngestAnalysisResultRow> IngestAnalysisResultReader::readRegions (const juce::String& mediaAssetId,
                                                                                const juce::String& producerId,
                                                                                int32_t producerVersion) const
{
    IngestAnalysisResultRow row;
    if (library_.readAnalysisRegions (mediaAssetId, producerId, producerVersion, row))
        return row;
    return std::nullopt;
}

std::optional<IngestAnalysisResultRow> IngestAnalysisResultReader::readArtifact (const juce::String& mediaAssetId,
                                                                                 const juce::String& producerId,
                                                                                 int32_t producerVersion) const
{
    IngestAnalysisResultRow row;
    if (library_.readAnalysisArtifact (mediaAssetId, producerId, producerVersion, row))
        return row;
    return std::nullopt;
}
} // namespace plinova
