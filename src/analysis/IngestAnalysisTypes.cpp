/*
 * Supplies the small shared steps around an analysis: checking a descriptor, recording what the
 * input file looked like, asking for cancellation, and building or discarding an output. The make
 * functions set only the status and one text, so all other fields keep their defaults and no
 * staged artifact is claimed.
 */
#include "analysis/IngestAnalysisTypes.h"

#include "analysis/ArtifactStore.h"

namespace plinova
{
bool isCancelRequested (const IngestAnalysisCancel& cancel)
{
    // Calling an empty std::function throws, so it is tested first.
    return cancel && cancel();
}

bool isValidIngestAnalysisDescriptor (const IngestAnalysisDescriptor& descriptor)
{
    return descriptor.id.isNotEmpty() && descriptor.version > 0 && descriptor.displayName.isNotEmpty();
}

void IngestAnalysisJob::captureInputIdentity()
{
    if (mediaPath.isEmpty() || ! juce::File::isAbsolutePath (mediaPath))
        return;
    const juce::File file (mediaPath);
    if (! file.existsAsFile())
        return;
    // A file of 0 bytes gives 0 here, which stays distinct from the default of -1.
    inputBytes = file.getSize();
    inputModifiedMs = file.getLastModificationTime().toMilliseconds();
}

void IngestAnalysisOutput::discardStagedArtifact()
{
    if (! hasStagedArtifact)
        return;
    // Only the directory is dealt with: the flag and paths of this output stay as they were.
    if (artifactRoot.isNotEmpty() && juce::File::isAbsolutePath (artifactRoot) && juce::File::isAbsolutePath (artifactPath))
        ArtifactStore (juce::File (artifactRoot)).discardStaging (juce::File (artifactPath));
}

IngestAnalysisOutput makeReadyScalarOutput (const juce::String& json)
{
    IngestAnalysisOutput out;
    out.status = IngestAnalysisStatus::Ready;
    out.scalarJson = json;
    return out;
}

IngestAnalysisOutput makeFailedOutput (const juce::String& error)
{
    IngestAnalysisOutput out;
    out.status = IngestAnalysisStatus::Failed;
    out.error = error;
    return out;
}

IngestAnalysisOutput makeCanceledOutput (const juce::String& error)
{
    IngestAnalysisOutput out;
    out.status = IngestAnalysisStatus::Canceled;
    out.error = error;
    return out;
}
} // namespace plinova
