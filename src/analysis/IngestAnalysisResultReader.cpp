/*
 * Turns the library's reads, which answer a bool and fill a row, into optionals. The three public
 * reads differ only in the library method they hand to one shared helper. The reader holds just a
 * reference, so the library must outlive it.
 */
#include "analysis/IngestAnalysisResultReader.h"

namespace plinova
{
namespace
{
using LibraryRead = bool (IngestAnalysisLibrary::*) (const juce::String&, const juce::String&, int32_t,
                                                     IngestAnalysisResultRow&) const;

// The pointer to member selects the library read, so all three kinds of row share one rule for
// success and failure. A new kind of read fits in only if its signature matches LibraryRead.
std::optional<IngestAnalysisResultRow> readPublishedRow (const IngestAnalysisLibrary& library, LibraryRead read,
                                                         const juce::String& mediaAssetId, const juce::String& producerId,
                                                         int32_t producerVersion)
{
    // The row is local and leaves only when the read answers true; whatever a failed read wrote
    // into it is dropped, and the caller gets nullopt.
    IngestAnalysisResultRow row;
    if ((library.*read) (mediaAssetId, producerId, producerVersion, row))
        return row;
    return std::nullopt;
}
} // namespace

std::optional<IngestAnalysisResultRow> IngestAnalysisResultReader::readScalar (const juce::String& mediaAssetId,
                                                                               const juce::String& producerId,
                                                                               int32_t producerVersion) const
{
    return readPublishedRow (library_, &IngestAnalysisLibrary::readAnalysisScalar, mediaAssetId, producerId, producerVersion);
}

std::optional<IngestAnalysisResultRow> IngestAnalysisResultReader::readRegions (const juce::String& mediaAssetId,
                                                                                const juce::String& producerId,
                                                                                int32_t producerVersion) const
{
    return readPublishedRow (library_, &IngestAnalysisLibrary::readAnalysisRegions, mediaAssetId, producerId, producerVersion);
}

std::optional<IngestAnalysisResultRow> IngestAnalysisResultReader::readArtifact (const juce::String& mediaAssetId,
                                                                                 const juce::String& producerId,
                                                                                 int32_t producerVersion) const
{
    return readPublishedRow (library_, &IngestAnalysisLibrary::readAnalysisArtifact, mediaAssetId, producerId, producerVersion);
}
} // namespace plinova
